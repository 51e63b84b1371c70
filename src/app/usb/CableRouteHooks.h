#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/sessions/BridgeMode.h"
#include "app/usb/USBDeviceStatus.h"
#include "session-causes/SessionCause.h"

namespace tandril {

// A cabled device as the cable tool last listed it.
struct CableCandidate {
    std::string id;
    bool present = false;    // attached now
    bool accessory = false;  // in accessory mode
    bool operator==(const CableCandidate&) const = default;
};

// How the central model's session operations reach the cable orchestration, which keeps the
// cable statuses, the cable control routes and the cable's own start. Every hook may be empty:
// then there is no cable (no candidates, no statuses kept, no start). Main queue only.
struct CableRouteHooks {
    std::function<std::vector<CableCandidate>()> candidates;
    // The stored status of a cabled device, none when the cable code keeps none.
    std::function<std::optional<USBDeviceStatus>(const std::string& id)> status;
    std::function<void(const std::string& id, const USBDeviceStatus& status)> storeStatus;
    std::function<std::string()> discoveryMessage;
    // Records the chosen mode when the device may change it now.
    std::function<void(const std::string& id, BridgeMode mode)> selectAdmitted;
    // Frees the cable and starts the selected mode (reservation, cable session, start watch).
    std::function<void(const std::string& id, bool fromAndroid, std::function<void(SessionCause)> reply)>
        enableAdmitted;
    std::function<void(const std::string& id)> stopControl;
    std::function<void(const std::string& id)> stopSound;
    std::function<void(const std::string& id)> cancelUpgrade;
    std::function<bool(const std::string& id)> upgrading;
    // The fingerprint of the phone on the cable's authenticated control link, if any.
    std::function<std::optional<std::string>(const std::string& id)> controlFingerprint;
    std::function<std::optional<std::string>()> activeCameraID;
    std::function<std::optional<std::string>()> activeFilesID;
    std::function<std::optional<std::string>()> selectedID;
    std::function<void()> reconcileListeners;
};

}  // namespace tandril
