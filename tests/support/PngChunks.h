#pragma once
// PNG chunks as tests write them: each its length, type, data and a CRC-32 over type and data.
#include <cstddef>
#include <cstdint>

#include "platform/common/BigEndian.h"
#include "platform/common/Bytes.h"

namespace tandril::test {

// The CRC-32 that ends a PNG chunk (polynomial 0xEDB88320, started and ended inverted), over
// `size` bytes: the chunk's type and data.
inline std::uint32_t pngCrc(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Appends a chunk of `type` that holds `data`.
inline void appendPngChunk(Bytes& out, const char type[4], const Bytes& data) {
    const std::size_t at = out.size();
    out.resize(at + 8);
    storeBigEndian(out.data() + at, static_cast<std::uint32_t>(data.size()));
    for (int i = 0; i < 4; ++i) out[at + 4 + i] = static_cast<std::uint8_t>(type[i]);
    out.insert(out.end(), data.begin(), data.end());
    const std::uint32_t crc = pngCrc(out.data() + at + 4, 4 + data.size());
    out.resize(out.size() + 4);
    storeBigEndian(out.data() + out.size() - 4, crc);
}

}  // namespace tandril::test
