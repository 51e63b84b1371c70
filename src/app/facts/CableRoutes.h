#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/sessions/BridgeMode.h"
#include "app/usb/CableCandidate.h"
#include "app/usb/USBDeviceStatus.h"
#include "session-causes/SessionCause.h"

namespace tandril {

class USBRequestListenerPool;

// The cables as the session orchestration drives them without seeing who keeps them: the cables
// the tool lists, each cable's status (read, changed in place), the mode chosen and started on a
// cable, what a cable's stop ends beside its session (the control route; the feature upgrade and
// the sound lane), whether a feature upgrade holds a cable, the cable a device's current link runs
// over, the cable the camera's own run and the files use now, the idle listeners, a pulled cable
// awaited and a declined base link forgotten. A cable is its USB id. Main queue only.
class CableRoutes {
public:
    using Reply = std::function<void(SessionCause)>;

    virtual ~CableRoutes() = default;

    // Every cable the tool lists, in its order.
    virtual std::vector<CableCandidate> cables() const = 0;
    // The cable's status; a cable the tool keeps none for says whether it is attached.
    virtual USBDeviceStatus status(const std::string& id) const = 0;
    virtual void update(const std::string& id, const std::function<void(USBDeviceStatus&)>& change) = 0;
    // Choosing a mode on the cable, and starting the chosen one (a refusal answered through `reply`).
    virtual void select(const std::string& id, BridgeMode mode) = 0;
    virtual void enable(const std::string& id, bool fromAndroid, const Reply& reply) = 0;
    // What a cable's stop ends beside its session: the feature upgrade and the sound lane first,
    // the control route once a session runs.
    virtual void stopCompanions(const std::string& id) = 0;
    virtual void stopControl(const std::string& id) = 0;
    // Whether a feature upgrade restarts the cable's session.
    virtual bool upgrading(const std::string& id) const = 0;
    // The cable whose base link carries the device's current link (by its fingerprint); none for a
    // device linked over Wi-Fi or not at all.
    virtual std::optional<std::string> carrying(const std::string& fingerprint) const = 0;
    // The cable the camera's own run, and the files, use now.
    virtual std::optional<std::string> cameraCable() const = 0;
    virtual std::optional<std::string> filesCable() const = 0;
    // The idle listeners and base links on the cables; none without cable discovery.
    virtual USBRequestListenerPool* listeners() const = 0;
    // Runs `then` once the cable is gone or a short wait shows it stays.
    virtual void awaitGone(const std::string& id, std::function<void()> then) = 0;
    // The cable was handed back: a base link it declined may be offered again.
    virtual void forgetDecline(const std::string& id) = 0;
};

}  // namespace tandril
