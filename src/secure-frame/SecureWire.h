#pragma once
#include <array>
#include <cstdint>
#include <string_view>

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

std::array<std::uint8_t, 4> be32(std::uint32_t value);
std::array<std::uint8_t, 8> be64(std::uint64_t value);
// Fold every byte in, most significant first; bits shifted out are lost. Callers pass 4 or 8 bytes.
std::uint32_t decode32(ByteView bytes);
std::uint64_t decode64(ByteView bytes);

}  // namespace tandril::SecureWire
