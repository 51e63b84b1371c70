#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/common/Bytes.h"

namespace tandril {

// The Mac-back beacon: a 64-byte UDP packet that tells a registered phone the Mac is back, and
// the control messages that register the phone and hand it its key.
//
//   0   8  "TANBACK1"
//   8  16  the first 16 bytes of the Mac's identity fingerprint
//  24   8  send time, milliseconds since 1970, big-endian
//  32  32  HMAC-SHA-256 of bytes 0..31 with the phone's 32-byte key
namespace MacBackWire {

inline constexpr std::string_view magic = "TANBACK1";
inline constexpr std::string_view listen = "mac-back-listen";
inline constexpr std::string_view keyType = "mac-back-key";
inline constexpr std::size_t length = 64;
inline constexpr std::size_t keyLength = 32;

// None when the key is not 32 bytes or the fingerprint does not begin with 32 hex digits.
std::optional<Bytes> packet(std::string_view macFingerprint, ByteView key, std::uint64_t millis);
nlohmann::json keyMessage(ByteView key);

// What a phone reads from a beacon: the sender's identity prefix and time, after the packet's
// length, magic and MAC were checked against its key. None for anything else.
struct Beacon {
    std::array<std::uint8_t, 16> mac;
    std::uint64_t millis;
};
std::optional<Beacon> verify(ByteView packet, ByteView key);

}  // namespace MacBackWire

}  // namespace tandril
