#include "app/sessions/SessionOutcome.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "app/sessions/SessionText.h"
#include "platform/common/JsonFields.h"

namespace tandril {

std::string SessionOutcome::sentence(std::string_view mode, std::string_view phone) const {
    if (end.detail) return *end.detail;
    return end.cause.macSentence(mode, phone);
}

std::optional<NextStep> SessionOutcome::step(std::string_view mode, std::string_view phone) const {
    return end.cause.macStep(mode, phone);
}

namespace sessionjson {

std::optional<double> number(const nlohmann::json& value) {
    if (!value.is_number()) return std::nullopt;  // booleans are not numbers here
    return value.get<double>();
}

bool isVersionOne(const nlohmann::json* value) {
    if (!value) return false;
    const auto n = number(*value);
    return n && *n == 1.0;
}

std::optional<std::int64_t> int64(const nlohmann::json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // [-2^63, 2^63): the truncation is defined only inside this range.
        if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

}  // namespace sessionjson

namespace SessionOutcomeWire {

std::int64_t wallClockMillis() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

const std::set<SessionCause>& backgroundCauses() {
    static const std::set<SessionCause> causes{SessionCause::killedBySystem,    SessionCause::batteryRestricted,
                                               SessionCause::batteryOptimized,  SessionCause::notificationsOff,
                                               SessionCause::backgroundBlocked, SessionCause::oldAppInstalled};
    return causes;
}

nlohmann::json capabilities(std::int64_t nowMillis) {
    return {{"type", std::string(capabilitiesType)}, {"version", version}, {"now", nowMillis}};
}

std::optional<std::int64_t> peerClock(const nlohmann::json& message) {
    const auto* type = jsonMember(message, "type");
    if (!type || !type->is_string() || type->get<std::string>() != capabilitiesType) return std::nullopt;
    if (message.size() != 3) return std::nullopt;
    if (!sessionjson::isVersionOne(jsonMember(message, "version"))) return std::nullopt;
    const auto* now = jsonMember(message, "now");
    if (!now || !now->is_number()) return std::nullopt;
    return sessionjson::int64(*now);
}

std::int64_t requestAge(std::int64_t sentAt, std::int64_t nowMillis, std::optional<std::int64_t> offsetMillis) {
    constexpr auto maxValue = std::numeric_limits<std::int64_t>::max();
    constexpr auto minValue = std::numeric_limits<std::int64_t>::min();
    const std::int64_t offset = offsetMillis.value_or(0);
    std::int64_t sent;
    if (__builtin_add_overflow(sentAt, offset, &sent)) sent = offset > 0 ? maxValue : minValue;
    std::int64_t age;
    if (__builtin_sub_overflow(nowMillis, sent, &age)) age = sent < 0 ? maxValue : minValue;
    return age;
}

bool stale(std::int64_t sentAt, std::int64_t nowMillis, std::optional<std::int64_t> offsetMillis) {
    return requestAge(sentAt, nowMillis, offsetMillis) > requestMaxAgeMillis;
}

nlohmann::json requestError(const std::optional<std::string>& requestId, const std::optional<std::string>& tap,
                            SessionCause cause, std::string_view mode, bool typed) {
    nlohmann::json message = {
        {"type", "session-request-error"},
        {"version", version},
        {"message", sessiontext::graphemePrefix(cause.legacyAndroidMessage(mode), 240)},
    };
    if (requestId) message["requestId"] = *requestId;
    else if (tap) message["tap"] = *tap;
    if (typed) message["cause"] = std::string(cause.rawValue());
    return message;
}

nlohmann::json stop(const std::string& sessionId, SessionCause cause, bool typed) {
    nlohmann::json message = {{"type", "stop"}, {"sessionId", sessionId}};
    if (typed) message["cause"] = std::string(cause.rawValue());
    return message;
}

std::optional<SessionCause> backgroundCause(const nlohmann::json& message) {
    const auto* background = jsonMember(message, "background");
    if (!background || !background->is_object()) return std::nullopt;
    const auto* cause = jsonMember(*background, "cause");
    if (!cause || !cause->is_string()) return std::nullopt;
    const auto parsed = SessionCause::fromRaw(cause->get<std::string>());
    if (!parsed || !backgroundCauses().contains(*parsed)) return std::nullopt;
    return parsed;
}

std::optional<SessionCause> statusCause(const nlohmann::json& message) {
    const auto* cause = jsonMember(message, "cause");
    if (!cause || !cause->is_string()) return std::nullopt;
    return SessionCause::fromWire(cause->get<std::string>());
}

}  // namespace SessionOutcomeWire

}  // namespace tandril
