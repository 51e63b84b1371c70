#pragma once
#include <functional>
#include <string>

#include "app/sessions/BridgeMode.h"
#include "app/sessions/DeviceSessionOwner.h"
#include "session-causes/SessionCause.h"

namespace tandril {

// The menu's mode operations as another area may ask for them, each past the External Display
// safety gate and the one switcher: choosing and starting a mode on a Wi-Fi route or a cable,
// switching a device's mode, refusing a start, a busy device's answer, lifting a pause, stopping a
// route and a session's exit that a pending switch waits on. A route is a
// device's identity fingerprint (Wi-Fi) or "usb:" and the cable's id; a cable is its id. The mode
// switch area answers it. Main queue only.
class ModeOperations {
public:
    using Reply = std::function<void(SessionCause)>;  // empty: nobody to answer

    virtual ~ModeOperations() = default;

    // Chooses a mode for a Wi-Fi route or a cable; false when the safety gate refused it.
    virtual bool select(const std::string& route, BridgeMode mode) = 0;
    virtual bool selectUSB(const std::string& id, BridgeMode mode) = 0;
    // Starts the chosen mode; a refusal is answered through `reply`.
    virtual void enable(const std::string& route, bool androidRequested, const Reply& reply) = 0;
    virtual void enableUSB(const std::string& id, bool fromAndroid, const Reply& reply) = 0;
    // Switches the device of `route` to `mode`, as asked from `source` ("menu", "android"...).
    virtual void activate(const std::string& route, BridgeMode mode, const std::string& source,
                          const Reply& reply) = 0;
    // Refuses a start for `cause`: answered, kept as the route's outcome and shown as it should be.
    virtual void refuseStart(const std::string& route, BridgeMode mode, SessionCause cause, const Reply& reply) = 0;
    // A busy device's answer to a start: nothing (reserved), already on, a switch, or a refusal
    // (through `refused` when nobody else is answered).
    virtual void answerBusyDevice(const DeviceSessionOwner::Answer& answer, const std::string& route, BridgeMode mode,
                                  bool android, const Reply& reply, const Reply& refused) = 0;
    // A session of the route owned by `owner` exited; a switch waiting on it goes on.
    virtual void exited(const std::string& route, const std::string& owner, bool requestedStop) = 0;
    // Lifts the pause of the device's modes, as asked from `source`.
    virtual void unpause(const std::string& route, const std::string& source) = 0;
    // Stops the Wi-Fi route's mode for `cause`.
    virtual void disable(const std::string& route, SessionCause cause) = 0;
};

}  // namespace tandril
