// The encoder's SPS as the rewrite reads it: whatever it accepts must come out low latency, and a
// second rewrite must change nothing.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "extend/helper/H264ParameterSets.h"

using namespace tandril;
using namespace tandril::extend;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint32_t references = data[0] % 4;
    const ByteView sps(data + 1, size - 1);
    (void)H264ParameterSets::inspect(sps);
    std::array<std::uint8_t, 700> out{};
    const std::size_t n = H264ParameterSets::lowLatency(sps, out.data(), out.size(), references);
    if (n == 0) return 0;
    if (n > out.size()) std::abort();
    const ByteView low(out.data(), n);
    const auto inspection = H264ParameterSets::inspect(low);
    if (n <= H264ParameterSets::maximumSps && (!inspection.ok || !inspection.hasBitstreamRestriction ||
                                               inspection.maxNumReorderFrames != 0))
        std::abort();
    if (n <= H264ParameterSets::maximumSps) {
        std::array<std::uint8_t, 700> again{};
        const std::size_t m = H264ParameterSets::lowLatency(low, again.data(), again.size(), references);
        if (m != n || std::memcmp(again.data(), out.data(), n) != 0) std::abort();
    }
    return 0;
}
