// Setup's checklist hook-up: the camera row and the local-network browse; and the permissions page's
// devices, counts and connection lines.
#include "app/model/BridgeModel.h"

#include "app/camera/area/CameraArea.h"
#include "app/camera/setup/CameraRecovery.h"
#include "app/permissions/PermissionDevices.h"
#include "platform/dnssd/ServiceBrowser.h"

namespace tandril {

void BridgeModel::completeSetup(MacSetup::Services& setup) {
    // The checklist lives inside the model's permissions area and goes with the model.
    // The camera row follows the camera's repair state and asks the camera area to act on it.
    setup.cameraAction = [this] {
        const auto phase = camera_->state().recovery;
        const bool busy = CameraRecovery::busy(phase) || camera_->activating();
        // An install that gave no camera says why beside the button that tries again.
        const bool resting = phase == CameraRecovery::Phase::none && !busy;
        return MacSetup::CameraAction{CameraRecovery::actionTitle(phase), busy,
                                      resting ? camera_->installFailure() : std::nullopt};
    };
    setup.enableMacCamera = [this] { camera_->enableMacCamera(); };
    // The browse that stands for asking to use the local network: ended by dropping the handle.
    setup.browseLocalNetwork = [this]() -> std::shared_ptr<void> {
        return std::make_shared<dnssd::ServiceBrowser>(MacSetup::browseType, "", environment_.main,
                                                       dnssd::ServiceBrowser::Callbacks{});
    };
}

std::vector<PermissionDevice> BridgeModel::permissionDevices() const {
    return PermissionDevices::list(MacSetup::rosterOf(physicalDevices()));
}

int BridgeModel::outstandingPermissions() {
    const auto states = [this](const std::optional<std::string>& networkID, const std::optional<std::string>& usbID) {
        return permissionStates(networkID, usbID);
    };
    return PermissionDevices::outstanding(macSetup().states.get(), permissionDevices(), states);
}

int BridgeModel::outstandingPermissions(const PermissionDevice& device) {
    return PermissionDevices::outstanding(device, [this](const std::optional<std::string>& networkID,
                                                         const std::optional<std::string>& usbID) {
        return permissionStates(networkID, usbID);
    });
}

std::string BridgeModel::permissionDeviceStatus(const PermissionDevice& device) const {
    return PermissionDevices::status(device, MacSetup::rowsOf(deviceDirectory_));
}

}  // namespace tandril
