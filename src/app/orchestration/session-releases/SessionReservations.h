#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/sessions/BridgeMode.h"
#include "app/sessions/DeviceSessionOwner.h"
#include "session-causes/SessionCause.h"

namespace tandril {

class ModeSession;

// A start's reservation as the session starts ask for it, without seeing the sessions' owner and
// the releases: reserving a route for a mode, the notice that the reservations changed, the
// phone's answer held until the session authenticates or the reservation ends, the start watched to
// its bound, and the release with the session's end. A route is a device's fingerprint (Wi-Fi) or
// "usb:" and the cable's id. Main queue only.
class SessionReservations {
public:
    using Reply = std::function<void(SessionCause)>;

    virtual ~SessionReservations() = default;

    // Reserves the route for `mode` (`explicitRoute`: the person chose it; `cableCandidates`: the
    // cables a cable start may take); the change is announced.
    virtual DeviceSessionOwner::Answer reserve(const std::string& route, BridgeMode mode, bool explicitRoute,
                                               const std::optional<std::vector<std::string>>& cableCandidates) = 0;
    // The reservations changed outside `reserve`.
    virtual void changed() = 0;
    // The phone's request for the reservation `token` waits for `reply`.
    virtual void awaitAnswer(const std::string& token, const Reply& reply) = 0;
    // Watches the start of `session` under `reservation` (on the cable or Wi-Fi; `peerAnswers`: the
    // phone answers the start) to its bound.
    virtual void watch(const std::shared_ptr<ModeSession>& session, const DeviceSessionOwner::Reservation& reservation,
                       bool cable, bool peerAnswers) = 0;
    // Releases the reservation `token` for `end`; `requestId` is the phone's request, if any.
    virtual void release(const std::string& token, const SessionEnd& end,
                         const std::optional<std::string>& requestId) = 0;
};

}  // namespace tandril
