#include "platform/media/AnnexB.h"

namespace tandril {

std::vector<AnnexBNALRange> scanAnnexBRanges(ByteView buffer) {
    std::vector<AnnexBNALRange> ranges;
    const std::size_t n = buffer.size();
    if (n <= 3) return ranges;
    struct Code {
        std::size_t start;
        std::size_t length;
    };
    std::vector<Code> codes;
    std::size_t p = 0;
    while (p + 3 < n) {
        if (buffer[p] == 0 && buffer[p + 1] == 0 && buffer[p + 2] == 1) {
            codes.push_back({p, 3});
            p += 3;
        } else if (buffer[p] == 0 && buffer[p + 1] == 0 && buffer[p + 2] == 0 && buffer[p + 3] == 1) {
            codes.push_back({p, 4});
            p += 4;
        } else {
            ++p;
        }
    }
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const std::size_t begin = codes[i].start + codes[i].length;
        const std::size_t end = i + 1 < codes.size() ? codes[i + 1].start : n;
        if (begin >= end) continue;
        ranges.push_back({static_cast<std::int64_t>(begin), static_cast<std::int64_t>(end - begin),
                          static_cast<std::uint8_t>(buffer[begin] & 0x1F)});
    }
    return ranges;
}

std::vector<Bytes> splitAnnexB(ByteView data) {
    std::vector<Bytes> units;
    for (const auto& range : scanAnnexBRanges(data)) {
        auto part = data.subspan(static_cast<std::size_t>(range.offset), static_cast<std::size_t>(range.length));
        units.emplace_back(part.begin(), part.end());
    }
    return units;
}

}  // namespace tandril
