#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "session-causes/SessionCause.h"

namespace tandril {

// The helpers' alive line and their liveness status lines (peer-ended, peer-lost).
namespace SessionLiveness {

enum class PeerEnd { stopped, left, failed };
std::string_view rawValue(PeerEnd end);
std::optional<PeerEnd> peerEndFromRaw(std::string_view raw);

struct PeerEnded {
    PeerEnd end;
    std::optional<std::string> cause;
    bool operator==(const PeerEnded&) const = default;
};
struct TransportLost {
    bool operator==(const TransportLost&) const = default;
};
struct HelperHung {
    bool operator==(const HelperHung&) const = default;
};
struct HelperCrashed {
    bool operator==(const HelperCrashed&) const = default;
};
using Cause = std::variant<PeerEnded, TransportLost, HelperHung, HelperCrashed>;

// True when the line is exactly the tag followed by " alive".
bool isAliveLine(std::string_view line, std::string_view prefix);
// A whole status line, tag included; none for anything but the two liveness forms.
std::optional<Cause> cause(std::string_view record, std::string_view prefix);

// How the device session names a liveness cause as a session cause.
SessionCause sessionCause(const Cause& cause, bool cable);

}  // namespace SessionLiveness

}  // namespace tandril
