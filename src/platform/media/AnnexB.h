#pragma once
#include <cstdint>
#include <vector>

#include "platform/common/Bytes.h"

namespace tandril {

// One NAL unit inside an Annex B access unit.
struct AnnexBNALRange {
    std::int64_t offset = 0;  // first byte after the start code
    std::int64_t length = 0;  // up to the next start code or the end (zeros before a start code belong here)
    std::uint8_t nalType = 0; // first byte & 0x1F

    friend bool operator==(const AnnexBNALRange&, const AnnexBNALRange&) = default;
};

// The NAL units of one access unit, in stream order; never reads outside `buffer`.
std::vector<AnnexBNALRange> scanAnnexBRanges(ByteView buffer);
// The same units as byte strings, start codes removed.
std::vector<Bytes> splitAnnexB(ByteView data);

}  // namespace tandril
