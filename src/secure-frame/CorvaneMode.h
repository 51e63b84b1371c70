#pragma once
#include <cstdint>
#include <optional>

namespace tandril {

// The link mode carried in lane hellos and frame headers; one byte on the wire.
enum class CorvaneMode : std::uint8_t { mirror = 1, extend = 2, flow = 3, files = 4, camera = 5, microphone = 6 };

constexpr std::optional<CorvaneMode> corvaneModeFromRaw(std::uint8_t raw) {
    if (raw < 1 || raw > 6) return std::nullopt;
    return static_cast<CorvaneMode>(raw);
}

constexpr std::uint8_t rawValue(CorvaneMode mode) { return static_cast<std::uint8_t>(mode); }

}  // namespace tandril
