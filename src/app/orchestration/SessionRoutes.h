#pragma once
#include <optional>
#include <string>

#include "app/sessions/BridgeMode.h"
#include "session-causes/SessionCause.h"

namespace tandril {

// What an area may ask of the mode sessions without seeing how they are arbitrated. A route is a
// device's identity fingerprint (Wi-Fi) or "usb:" and the cable's id. Main queue only.
class SessionRoutes {
public:
    virtual ~SessionRoutes() = default;

    // The mode of the session running on the route; none when nothing runs there.
    virtual std::optional<BridgeMode> running(const std::string& route) const = 0;
    // Whether a start or a stop on the route has not settled yet.
    virtual bool inFlight(const std::string& route) const = 0;
    // Starts `mode` on the route, as the user's choice from `source` ("menu", "notification"...).
    virtual void start(const std::string& route, BridgeMode mode, const std::string& source) = 0;
    // Stops whatever runs on the route for `cause`; nothing when nothing runs.
    virtual void stop(const std::string& route, SessionCause cause) = 0;
};

}  // namespace tandril
