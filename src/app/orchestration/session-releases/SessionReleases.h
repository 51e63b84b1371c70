#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/sessions/DeviceSessionOwner.h"
#include "app/sessions/SessionOutcome.h"
#include "app/sessions/StartWatchdog.h"
#include "platform/dispatch/Queue.h"
#include "session-causes/SessionCause.h"

namespace tandril {

class ModeSession;
class SessionLedger;

// The end of a mode session's reservation. Each start is watched to its bound: when a start
// passes it, only the session of that reservation ends (a newer one on the route keeps running).
// A phone's request waits for its answer until the session authenticates (the running session is
// the answer) or the reservation is released; the release answers it with the outcome's cause and
// shows the outcome unless the mode will come back by itself. Main queue only.
class SessionReleases {
public:
    using Reply = std::function<void(SessionCause)>;
    using Reservation = DeviceSessionOwner::Reservation;
    // What the area asks of the rest of the app.
    struct Services {
        Queue& main;
        // The reservations and their starts; the rest of the orchestration reserves through it.
        DeviceSessionOwner& owner;
        // The session a route's table holds, with the token of the reservation it runs under.
        SessionLedger& sessions;
        std::function<double()> uptime = [] { return 0.0; };
        // The owner's outcomes changed.
        std::function<void()> ownerChanged = [] {};
        // What else follows a session's authentication (resume, the cable's bookkeeping).
        std::function<void(const Reservation& reservation, bool cable)> authenticated = {};
        // Whether the mode of an ended reservation will resume by itself.
        std::function<bool(const std::string& route, int mode, const SessionEnd& end)> resumes =
            [](const std::string&, int, const SessionEnd&) { return false; };
        std::function<void(const SessionOutcome& outcome, bool androidAnswered)> present = {};
        std::function<void(const std::string& category, const std::string& message)> record = {};
    };

    explicit SessionReleases(Services services);
    SessionReleases(const SessionReleases&) = delete;
    SessionReleases& operator=(const SessionReleases&) = delete;

    // The phone's request for the reservation `token` waits for `reply`.
    void awaitAnswer(const std::string& token, Reply reply);
    // Watches the start of `reservation` (on the cable or Wi-Fi; `peerAnswers`: the phone answers
    // the start) to its bound.
    void watch(const Reservation& reservation, bool cable, bool peerAnswers);
    // The start reached `milestone`, or the phone began or stopped waiting for the person.
    void reached(const Reservation& reservation, bool cable, StartWatchdog::Milestone milestone);
    void androidWaits(const std::string& token, bool waiting);
    // Arms the check for the next start bound, replacing one already waiting.
    void schedule();
    // Releases the reservation `token` for `end`: the waiting answer, resume or the outcome shown.
    void release(const std::string& token, const SessionEnd& end, const std::optional<std::string>& requestId);

private:
    void checkStarts();
    void record(const std::string& category, const std::string& message) const;

    Services services_;
    std::optional<Deadline> check_;
    std::map<std::string, Reply> answers_;  // reservation token -> the phone's waiting reply
};

}  // namespace tandril
