#include "app/sessions/ModeResumeCopy.h"

namespace tandril {

std::string ModeResumeCopy::line(const ModeIntent& intent, std::string_view mode, std::string_view phone, bool routeUp,
                                 bool macAsleep) {
    const std::string m(mode), p(phone);
    if (macAsleep) return m + " resumes when this Mac wakes";
    switch (intent.resume()) {
        case ResumeClass::unlock:
            if (intent.lastCause == SessionCause::androidLocked && intent.mode == 1)
                return "Unlock " + p + " and tap " + m + " again";
            return m + " resumes when you unlock " + p;
        case ResumeClass::tap: return m + " is waiting for you on " + p;
        case ResumeClass::you: return m + " resumes once that’s fixed";
        default: break;
    }
    if (routeUp) {
        if (intent.attempting || intent.retryAt) return "Reconnecting " + m + "…";
        return "Waiting for " + p;
    }
    return m + " resumes when " + p + " is back on Wi‑Fi or the cable";
}

const nlohmann::json& ModeResumeWire::capabilitiesMessage() {
    static const nlohmann::json message = {{"type", std::string(capabilities)}, {"version", 1}};
    return message;
}

const nlohmann::json& ModeResumeWire::cancelMessage() {
    static const nlohmann::json message = {{"type", std::string(cancel)}, {"version", 1}};
    return message;
}

}  // namespace tandril
