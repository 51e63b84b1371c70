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

// How the central model's session operations reach the cable orchestration without seeing it: the
// cables the tool lists, a cable's stored status (none when none is kept) and storing a new one,
// the discovery message shown while no cable is chosen, the selected cable, choosing a mode once
// the cable may change it now and starting it (freeing the cable, its reservation, session and
// start watch), stopping a cable's control route, the phone on a cable's authenticated control
// link, and the request listeners brought up to date. A cable is its USB id. The cable area and
// the cable mode sessions answer it. Main queue only.
class CableOrchestration {
public:
    using Reply = std::function<void(SessionCause)>;

    virtual ~CableOrchestration() = default;

    virtual std::vector<CableCandidate> candidates() const = 0;
    virtual std::optional<USBDeviceStatus> status(const std::string& id) const = 0;
    virtual void storeStatus(const std::string& id, const USBDeviceStatus& status) = 0;
    virtual std::string discoveryMessage() const = 0;
    virtual std::optional<std::string> selected() const = 0;
    virtual void selectAdmitted(const std::string& id, BridgeMode mode) = 0;
    virtual void enableAdmitted(const std::string& id, bool fromAndroid, Reply reply) = 0;
    virtual void stopControl(const std::string& id) = 0;
    virtual std::optional<std::string> controlFingerprint(const std::string& id) const = 0;
    virtual void reconcileListeners() = 0;
};

}  // namespace tandril
