// The phone's access units: Annex B framing, then the parameter-set and slice-header readers on
// whatever the framing finds.
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "platform/media/AnnexB.h"
#include "mirror/media/MirrorVideoFormat.h"

using namespace tandril;
using namespace tandril::mirror;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView unit(data, size);
    const auto ranges = scanAnnexBRanges(unit);
    std::optional<ByteView> sps, pps;
    std::int64_t end = 0;
    for (const auto& r : ranges) {
        if (r.offset < end || r.length <= 0 || static_cast<std::uint64_t>(r.offset + r.length) > size) std::abort();
        if (r.nalType != (data[r.offset] & 0x1F)) std::abort();
        end = r.offset + r.length;
        const auto nal = unit.subspan(static_cast<std::size_t>(r.offset), static_cast<std::size_t>(r.length));
        if (r.nalType == 7) sps = nal;
        if (r.nalType == 8) pps = nal;
    }
    if (!sps || !pps) return 0;
    const auto result = makeMirrorVideoFormat(*sps, *pps);
    if (!result.format) return 0;
    const auto& format = *result.format;
    if (format.width <= 0 || format.height <= 0 || format.width > mirrorMaximumPictureSide ||
        format.height > mirrorMaximumPictureSide)
        std::abort();
    const Bytes config = format.decoderConfiguration();
    if (config.size() != 11 + format.sps.size() + format.pps.size()) std::abort();
    for (const auto& r : ranges) {
        if (r.nalType != 1 && r.nalType != 5) continue;
        auto header = readMirrorSliceHeader(
            unit.subspan(static_cast<std::size_t>(r.offset), static_cast<std::size_t>(r.length)), format);
        if (header && header->frameNum >= (1u << format.log2MaxFrameNum)) std::abort();
    }
    return 0;
}
