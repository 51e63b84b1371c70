// The device permissions area's hook-up: the channel directory and the cable's facts, this
// computer's screen access and camera extension and what a
// report or a camera switch changes elsewhere; the compatibility layer's permission questions.
#include "app/device-permissions/DevicePermissions.h"
#include "app/files/ManagedFilesSession.h"
#include "app/link/ControlChannels.h"
#include "app/messages/MessagesModel.h"
#include "app/model/BridgeModel.h"
#include "app/cable/CableArea.h"
#include "app/orchestration/mode-switch/ModeSwitchArea.h"

namespace tandril {

void BridgeModel::makePermissions() {
    DevicePermissions::Services services{environment_.main, defaults(), environment_.notificationCenter, *channelsArea_,
                                         cableFacts_,      deviceDirectory_, cameraRepair_,    localRouteFacts_,
                                         *modeSwitch_,     screenAccess_};
    // The area lives inside the model and goes with it, so its services may hold the model plainly.
    services.cameraExtension = [this] {
        return compatibility_.cameraExtensionAvailable && compatibility_.cameraExtensionAvailable();
    };
    services.messagesPermissionChanged = [this](const std::string& fingerprint) {
        messages().permissionsChanged(fingerprint);
    };
    // All-files access goes to the device's files browser on every valid report, changed or not.
    services.allFilesAccessChanged = [this](const std::string& fingerprint, bool allFiles) {
        if (const auto managed = files_.managed.find(fingerprint); managed != files_.managed.end() && managed->second)
            managed->second->allFilesAccessChanged(allFiles);
        for (const auto& [usbID, session] : filesEntry_.usbManaged)
            if (session && session->reconnectIdentity == fingerprint) session->allFilesAccessChanged(allFiles);
    };
    services.publishCameraRoster = [this] { publishCameraRoster(); };
    services.stopCameras = [this](const std::string& key) { camera_->stopCameraSessions(key); };
    services.completeSetup = [this](MacSetup::Services& setup) { completeSetup(setup); };
    permissions_ = DevicePermissions::create(std::move(services));
}


void BridgeModel::wirePermissions() {
    std::weak_ptr<DevicePermissions> weak = permissions_;
    compatibility_.permissionAllowed = [weak](const std::string& peerID, const std::string& permission) {
        auto area = weak.lock();
        return area && area->permissionAllowed(peerID, permission);
    };
    compatibility_.permissionBlocks = [weak](AppCompatibility::Feature feature, const std::string& peerID) {
        auto area = weak.lock();
        return area && area->permissionBlocks(feature, peerID);
    };
    compatibility_.permissionCapable = [weak](const std::string& peerID) {
        auto area = weak.lock();
        return area && area->permissionCapable(peerID);
    };
}

}  // namespace tandril
