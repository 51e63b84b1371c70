#pragma once
#include <cstdint>
#include <optional>

namespace tandril {

// Who sent a frame; tied to the sending device, not to the handshake role.
enum class FrameDirection : std::uint8_t { androidToMac = 0, macToAndroid = 1 };

constexpr std::optional<FrameDirection> frameDirectionFromRaw(std::uint8_t raw) {
    if (raw > 1) return std::nullopt;
    return static_cast<FrameDirection>(raw);
}

constexpr std::uint8_t rawValue(FrameDirection direction) { return static_cast<std::uint8_t>(direction); }

}  // namespace tandril
