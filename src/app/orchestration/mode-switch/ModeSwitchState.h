#pragma once
#include <functional>
#include <optional>
#include <string>

#include "session-causes/SessionCause.h"

namespace tandril {

// The one mode switcher's state as a route's sessions read it: whether another route owns the
// route's device, whether a switch waits on the route, whether the route could take a switch, and
// a cable's loss taken on by a switch (true; the reservation is then released through `release`).
// A route is a device's identity fingerprint (Wi-Fi) or "usb:" and the cable's id. The mode switch
// area answers it. Main queue only.
class ModeSwitchState {
public:
    virtual ~ModeSwitchState() = default;

    virtual bool otherRouteOwns(const std::string& route) const = 0;
    virtual bool pending(const std::string& route) const = 0;
    virtual bool available(const std::string& route) const = 0;
    virtual bool cableLost(const std::string& route, int mode, SessionCause cause, bool requestedStop,
                           const std::optional<std::string>& wifi, std::function<void(SessionCause)> release) = 0;
};

}  // namespace tandril
