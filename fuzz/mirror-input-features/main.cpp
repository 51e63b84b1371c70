// The device's input features report: only the exact three-byte form yields features, and never
// the eighth bit.
#include <cstdint>
#include <cstdlib>

#include "mirror/input/MirrorInput.h"

using namespace tandril;
using namespace tandril::mirror;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto features = MirrorInputFeatures::parse(ByteView(data, size));
    if (!features) return 0;
    if (size != 3 || data[0] != 0x7C || data[1] != 0x01) std::abort();
    if (features->flags & 0x80 || features->flags != (data[2] & 0x7F)) std::abort();
    return 0;
}
