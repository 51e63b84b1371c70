#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "session-causes/SessionCause.h"

namespace tandril {

// Why one session ended or did not start.
struct SessionEnd {
    SessionCause cause;
    // A complete sentence that replaces the cause's Mac sentence when shown.
    std::optional<std::string> detail;
    // A helper of this computer refused what the phone asked: the end answers that request, which
    // the mode's resume does not try again.
    bool refused = false;

    SessionEnd(SessionCause cause, std::optional<std::string> detail = std::nullopt)  // NOLINT: implicit from a cause
        : cause(cause), detail(std::move(detail)) {}
    static SessionEnd refusal(SessionCause cause, std::string detail) {
        SessionEnd end(cause, std::move(detail));
        end.refused = true;
        return end;
    }
    bool operator==(const SessionEnd&) const = default;
};

// How a session ended, as the diagnostic log names it: its cause, or "none".
inline std::string outcomeName(const std::optional<SessionEnd>& end) {
    return end ? std::string(end->cause.rawValue()) : "none";
}

// The last problem end of a device's session on a route.
struct SessionOutcome {
    std::string device;
    std::string route;
    int mode = 0;
    SessionEnd end;
    std::optional<std::string> requestId;

    SessionCause cause() const { return end.cause; }
    bool isProblem() const { return end.cause.isProblem(); }
    std::string sentence(std::string_view mode, std::string_view phone) const;
    std::optional<NextStep> step(std::string_view mode, std::string_view phone) const;
    bool operator==(const SessionOutcome&) const = default;
};

// The session-outcome messages exchanged with the Android app on its control channel.
namespace SessionOutcomeWire {

inline constexpr std::string_view capabilitiesType = "session-outcome-capabilities";
inline constexpr int version = 1;
inline constexpr std::int64_t requestMaxAgeMillis = 10000;
const std::set<SessionCause>& backgroundCauses();

nlohmann::json capabilities(std::int64_t nowMillis);
// The peer's clock from an acceptable capabilities message; none otherwise (also for a "now"
// outside the signed 64-bit range).
std::optional<std::int64_t> peerClock(const nlohmann::json& message);
// Saturates instead of overflowing for clock values near the ends of the range.
std::int64_t requestAge(std::int64_t sentAt, std::int64_t nowMillis, std::optional<std::int64_t> offsetMillis);
bool stale(std::int64_t sentAt, std::int64_t nowMillis, std::optional<std::int64_t> offsetMillis);
nlohmann::json requestError(const std::optional<std::string>& requestId, const std::optional<std::string>& tap,
                            SessionCause cause, std::string_view mode, bool typed);
nlohmann::json stop(const std::string& sessionId, SessionCause cause, bool typed);
std::optional<SessionCause> backgroundCause(const nlohmann::json& message);
std::optional<SessionCause> statusCause(const nlohmann::json& message);
// The Mac's wall clock in milliseconds since 1970, truncated.
std::int64_t wallClockMillis();

}  // namespace SessionOutcomeWire

// Readers shared by the session wires.
namespace sessionjson {
// A JSON number that is not a boolean, with its value as a double.
std::optional<double> number(const nlohmann::json& value);
// A JSON number (not a boolean) equal to 1 by value.
bool isVersionOne(const nlohmann::json* value);
// The integer part of a JSON number, when it fits a signed 64-bit integer.
std::optional<std::int64_t> int64(const nlohmann::json& value);
}  // namespace sessionjson

}  // namespace tandril
