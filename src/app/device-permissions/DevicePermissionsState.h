#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/camera/CameraSwitches.h"
#include "app/permissions/MacSetup.h"
#include "app/permissions/Permission.h"
#include "platform/observable/Published.h"

namespace tandril {

// What the device permissions area keeps and publishes: the views observe it, the model hands it
// out as it is.
struct DevicePermissionsState {
    // The last valid report of each device (Android permissions only), by peer fingerprint.
    Published<std::map<std::string, PermissionStates>> devicePermissions;
    // Devices that sent at least one valid report, over either route; only ever grows.
    std::set<std::string> permissionCapable;
    // This computer's own states, made on first use.
    std::shared_ptr<MacSetup> macSetup;
    // Loaded from the defaults on first use.
    mutable std::optional<Published<CameraSwitches>> cameraSwitches;
    Published<std::map<std::string, CameraReadiness>> cameraPhoneReadiness;  // by device key
    // Whether a device's files browser window is shown (visible or minimised), for the
    // route-busy questions; the app that shows the window answers it. Unset: none is shown.
    std::function<bool(const std::string& networkID)> filesWindowPresented;
};

}  // namespace tandril
