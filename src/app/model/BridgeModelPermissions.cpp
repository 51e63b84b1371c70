// The device permissions area's hook-up: the channel directory and the cable's facts, this
// computer's screen access and camera extension and what a
// report or a camera switch changes elsewhere; the compatibility layer's permission questions.
#include "app/device-permissions/DevicePermissions.h"
#include "app/files/ManagedFilesSession.h"
#include "app/link/ControlChannels.h"
#include "app/messages/MessagesModel.h"
#include "app/model/BridgeModel.h"
#include "app/model/ModelFacts.h"
#include "app/device-files/DeviceFiles.h"
#include "app/local-link/LocalRoute.h"
#include "app/peer-compatibility/PeerCompatibility.h"
#include "app/cable/CableArea.h"
#include "app/orchestration/mode-switch/ModeSwitchArea.h"

namespace tandril {

void BridgeModel::makePermissions() {
    DevicePermissions::Services services{environment_.main, defaults(), environment_.notificationCenter, *channelsArea_,
                                         adapters_->cableFacts,      adapters_->deviceDirectory, adapters_->cameraRepair,    *localArea_,
                                         *modeSwitch_,     adapters_->screenAccess};
    // The area lives inside the model and goes with it, so its services may hold the model plainly.
    // Installed, not merely running now: a camera program that ended is started again.
    services.cameraExtension = [this] { return camera_ && camera_->extensionInstalled(); };
    services.messagesPermissionChanged = [this](const std::string& fingerprint) {
        messages().permissionsChanged(fingerprint);
    };
    // All-files access goes to the device's files browser on every valid report, changed or not.
    services.allFilesAccessChanged = [this](const std::string& fingerprint, bool allFiles) {
        if (const auto managed = filesArea_->state().managed.find(fingerprint);
            managed != filesArea_->state().managed.end() && managed->second)
            managed->second->allFilesAccessChanged(allFiles);
        for (const auto& [usbID, session] : filesArea_->entryState().usbManaged)
            if (session && session->reconnectIdentity == fingerprint) session->allFilesAccessChanged(allFiles);
    };
    services.publishCameraRoster = [this] { publishCameraRoster(); };
    services.stopCameras = [this](const std::string& key) { camera_->stopCameraSessions(key); };
    services.completeSetup = [this](MacSetup::Services& setup) { completeSetup(setup); };
    permissions_ = DevicePermissions::create(std::move(services));
}


void BridgeModel::wirePermissions() { compatibilityArea_->state().permissions = permissions_.get(); }

}  // namespace tandril
