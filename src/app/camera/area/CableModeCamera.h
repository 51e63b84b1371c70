#pragma once
#include <functional>
#include <string>

#include "app/sessions/BridgeMode.h"

namespace tandril {

// What a mode session on a cable asks of the camera: whether the camera's own run holds the cable,
// whether the cable's phone has a camera route over the network, whether the mode's run on the
// cable would offer the camera a lane, making room for the mode, the end of a session's camera
// lane, and handing the cable back to a camera that waits for it. A cable is its id. Main queue
// only.
class CableModeCamera {
public:
    virtual ~CableModeCamera() = default;

    virtual bool holds(const std::string& id) const = 0;
    virtual bool onWifi(const std::string& id) const = 0;
    virtual bool laneCapable(const std::string& id, BridgeMode mode) const = 0;
    // True when the camera moves (to the lane or the network); `then` runs once the cable is free.
    virtual bool makeRoom(const std::string& id, bool laneCapable, std::function<void()> then) = 0;
    virtual void laneEnded(const std::string& id, bool nextSessionStarting) = 0;
    virtual void handBack(const std::string& id) = 0;
};

}  // namespace tandril
