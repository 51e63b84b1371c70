// Setup's checklist hook-up: the local-network browse; and the permissions page's
// devices, counts and connection lines.
#include "app/model/BridgeModel.h"
#include "app/model/ModelFacts.h"
#include "app/devices/Devices.h"
#include "app/device-permissions/DevicePermissions.h"
#include "app/orchestration/mode-switch/ModeSwitchArea.h"

#include "app/permissions/PermissionDevices.h"
#include "platform/dnssd/ServiceBrowser.h"

namespace tandril {

void BridgeModel::completeSetup(MacSetup::Services& setup) {
    // The checklist lives inside the model's permissions area and goes with the model.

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
        return permissions_->permissionStates(networkID, usbID);
    };
    return PermissionDevices::outstanding(permissions_->macSetup().states.get(), permissionDevices(), states);
}

int BridgeModel::outstandingPermissions(const PermissionDevice& device) {
    return PermissionDevices::outstanding(device, [this](const std::optional<std::string>& networkID,
                                                         const std::optional<std::string>& usbID) {
        return permissions_->permissionStates(networkID, usbID);
    });
}

std::string BridgeModel::permissionDeviceStatus(const PermissionDevice& device) const {
    return PermissionDevices::status(device, MacSetup::rowsOf(adapters_->deviceDirectory));
}

}  // namespace tandril
