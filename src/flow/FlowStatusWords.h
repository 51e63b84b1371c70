#pragma once
#include <string_view>

// The Duzu helper's liveness line, as the app's supervision reads it.
namespace tandril::flow::status {

inline constexpr std::string_view tag = "QVFLOW";
inline constexpr std::string_view alive = "alive";
// Printed at start-up and then from a repeating timer.
inline constexpr double aliveInterval = 2.0;

}  // namespace tandril::flow::status
