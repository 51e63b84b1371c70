#include "app/sessions/StartWatchdog.h"

#include <algorithm>
#include <limits>

namespace tandril {

std::optional<StartWatchdog::Milestone> StartWatchdog::milestoneFromRaw(int raw) {
    if (raw < 0 || raw > 5) return std::nullopt;
    return static_cast<Milestone>(raw);
}

void StartWatchdog::reach(Milestone milestone, double now) {
    if (milestone <= reached) return;
    reached = milestone;
    if (milestone == Milestone::startSent) startSentAt = now;
    if (milestone >= Milestone::mediaConnected) waitBegan.reset();
}

void StartWatchdog::androidWaits(bool waiting, double now) {
    if (reached >= Milestone::startSent) reach(Milestone::androidAnswered, now);
    if (waiting) {
        if (!waitBegan) waitBegan = now;
    } else if (waitBegan) {
        waitBegan.reset();
        base = std::max(base, now);
    }
}

double StartWatchdog::deadline() const {
    if (done()) return std::numeric_limits<double>::infinity();
    if (waitBegan) return std::max(base + bound, *waitBegan + waitCap);
    if (route == Route::wifi && peerAnswers && reached == Milestone::startSent && startSentAt)
        return std::min(base + bound, *startSentAt + answerBound);
    return base + bound;
}

std::optional<SessionCause> StartWatchdog::expired(double now) const {
    if (now >= deadline()) return cause();
    return std::nullopt;
}

SessionCause StartWatchdog::cause() const {
    switch (reached) {
        case Milestone::reserved:
        case Milestone::helperListening: return SessionCause::macHelperFailed;
        case Milestone::startSent:
            if (route == Route::cable) return SessionCause::cableNoReader;
            return peerAnswers ? SessionCause::linkNotAnswering : SessionCause::androidNotAnswering;
        case Milestone::androidAnswered:
            if (waitBegan) return SessionCause::androidNotAnswering;
            return route == Route::cable ? SessionCause::cableNoReader : SessionCause::mediaConnectFailed;
        case Milestone::mediaConnected: return SessionCause::authFailed;
        case Milestone::authenticated: return SessionCause::unknown;
    }
    return SessionCause::unknown;
}

}  // namespace tandril
