#pragma once
#include <optional>
#include <string>

namespace tandril {

// The mode of a device session; the raw value is the mode number used throughout session
// arbitration and the cable tool's --mode.
enum class BridgeMode : int { mirror = 1, display = 2, flow = 3, remote = 4 };

constexpr std::optional<BridgeMode> bridgeModeFromRaw(int raw) {
    if (raw < 1 || raw > 4) return std::nullopt;
    return static_cast<BridgeMode>(raw);
}

constexpr int rawValue(BridgeMode mode) { return static_cast<int>(mode); }

// "Mirror", "External Display", "Duzu", "Remote Mac".
std::string title(BridgeMode mode);
// What the mode does, as a help text.
std::string modeDetail(BridgeMode mode);

}  // namespace tandril
