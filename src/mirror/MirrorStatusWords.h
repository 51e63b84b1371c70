#pragma once
#include <string_view>

// The mirror helper's status lines on standard output, as the app's supervision reads them:
// the tag, one space, the event.
namespace tandril::mirror::status {

inline constexpr std::string_view tag = "QVMIRROR";
inline constexpr std::string_view alive = "alive";
// Recorded once at start-up and then from a repeating timer on the main queue.
inline constexpr double aliveInterval = 2.0;
inline constexpr double aliveLeeway = 0.2;

// The device's goodbye, by its ending, when it names no cause (with one, " cause=<word>" stands
// before " cleanup=complete").
inline constexpr std::string_view peerEndedStopped = "peer-ended reason=stopped cleanup=complete";
inline constexpr std::string_view peerEndedLeft = "peer-ended reason=left cleanup=complete";
inline constexpr std::string_view peerEndedFailed = "peer-ended reason=failed cleanup=complete";
// The device stopped answering.
inline constexpr std::string_view peerLost = "peer-lost reason=timeout";

}  // namespace tandril::mirror::status
