#pragma once
#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <string_view>

#include "platform/common/BigEndian.h"
#include "platform/common/Bytes.h"

namespace tandril::SecureWire {

inline constexpr std::uint8_t version = 1;
inline constexpr std::string_view magic = "QVS1";
inline constexpr std::size_t maxPlaintext = 4'194'304;
inline constexpr std::size_t headerLength = 11;
inline constexpr std::size_t tagLength = 16;
inline constexpr std::size_t maxFrameLength = 4'194'331;
inline constexpr std::uint64_t maxPacketsPerSession = 1'048'576;
inline constexpr std::uint64_t maxPlaintextBytesPerSession = 8'589'934'592ULL;

inline constexpr std::size_t clientHelloLength = 38;
inline constexpr std::size_t serverHelloLength = 70;
inline constexpr std::size_t clientFinishLength = 32;

// Shorthands over the one big-endian encoding (platform/common/BigEndian.h), which new code uses
// directly. The decoders fold every byte in, most significant first; bits shifted out are lost.
inline std::array<std::uint8_t, 4> be32(std::uint32_t value) {
    std::array<std::uint8_t, 4> out{};
    storeBigEndian(out.data(), value);
    return out;
}
inline std::array<std::uint8_t, 8> be64(std::uint64_t value) {
    std::array<std::uint8_t, 8> out{};
    storeBigEndian(out.data(), value);
    return out;
}
template <std::unsigned_integral T>
inline T decodeBigEndian(ByteView bytes) {
    std::uint8_t aligned[sizeof(T)]{};
    const std::size_t n = std::min(bytes.size(), sizeof(T));
    std::copy(bytes.end() - static_cast<std::ptrdiff_t>(n), bytes.end(), aligned + sizeof(T) - n);
    return loadBigEndian<T>(aligned);
}
inline std::uint32_t decode32(ByteView bytes) { return decodeBigEndian<std::uint32_t>(bytes); }
inline std::uint64_t decode64(ByteView bytes) { return decodeBigEndian<std::uint64_t>(bytes); }

}  // namespace tandril::SecureWire
