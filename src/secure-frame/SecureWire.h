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

}  // namespace tandril::SecureWire
