// The device permissions area's hook-up: the channel directory and the cable's facts, this
// computer's facts and what a
// report or a camera switch changes elsewhere; the model's permission and camera calls forwarded
// to it; the compatibility layer's permission questions; the cables' control channels.
#include "app/device-permissions/DevicePermissions.h"
#include "app/files/ManagedFilesSession.h"
#include "app/link/ControlChannels.h"
#include "app/messages/MessagesModel.h"
#include "app/model/BridgeModel.h"
#include "app/orchestration/mode-switch/ModeSwitchArea.h"

namespace tandril {

void BridgeModel::makePermissions() {
    DevicePermissions::Services services{environment_.main, defaults(), environment_.notificationCenter, *channelsArea_,
                                         cableFacts_,      deviceDirectory_, cameraRepair_,    localRouteFacts_,
                                         *modeSwitch_};
    // The area lives inside the model and goes with it, so its services may hold the model plainly.
    services.screenRecording = [this] { return screenRecordingAllowed(false); };
    services.accessibility = [this] { return accessibilityTrusted(); };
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

const BridgeModel::Permissions& BridgeModel::permissions() const { return permissions_->state(); }
BridgeModel::Permissions& BridgeModel::permissions() { return permissions_->state(); }
MacSetup& BridgeModel::macSetup() { return permissions_->macSetup(); }
PermissionStates BridgeModel::permissionStates(const std::optional<std::string>& networkID,
                                               const std::optional<std::string>& usbID) {
    return permissions_->permissionStates(networkID, usbID);
}
void BridgeModel::refreshPermissions() { permissions_->refresh(); }
bool BridgeModel::canOpenDevicePermissions(const std::optional<std::string>& networkID,
                                           const std::optional<std::string>& usbID) const {
    return permissions_->canOpenOnDevice(networkID, usbID);
}
void BridgeModel::openOnAndroid(PermissionID permission, const std::optional<std::string>& networkID,
                                const std::optional<std::string>& usbID) {
    permissions_->openOnAndroid(permission, networkID, usbID);
}
void BridgeModel::receivePermissions(const nlohmann::json& message, const ChannelPtr& channel) {
    permissions_->receive(message, channel);
}
const CameraSwitches& BridgeModel::cameraSwitches() const { return permissions_->cameraSwitches(); }
void BridgeModel::changeCameraSwitches(const std::function<void(CameraSwitches&, UserDefaults*)>& change) {
    permissions_->changeCameraSwitches(change);
}
const std::map<std::string, CameraReadiness>& BridgeModel::cameraPhoneReadiness() const {
    return permissions_->state().cameraPhoneReadiness.get();
}
void BridgeModel::applyCameraSwitchEffect(const std::string& key, const CameraSwitchEffect& effect,
                                          bool sendOnChannels) {
    permissions_->applyCameraSwitchEffect(key, effect, sendOnChannels);
}
void BridgeModel::setCameraReadiness(const std::string& key, CameraReadiness readiness) {
    permissions_->setCameraReadiness(key, readiness);
}
void BridgeModel::sendCameraSwitch(const std::string& key, bool on) { permissions_->sendCameraSwitch(key, on); }
void BridgeModel::stopCameraSessions(const std::string& key) { permissions_->stopCameraSessions(key); }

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

// ---- The cable route's control channels ----

std::map<std::string, BridgeModel::ChannelPtr> BridgeModel::usbControlChannels() const {
    std::map<std::string, ChannelPtr> open;
    for (const auto& [id, runtime] : cable().controls)
        if (auto channel = usbControlChannel(id)) open.emplace(id, std::move(channel));
    return open;
}

BridgeModel::ChannelPtr BridgeModel::usbControlChannelFor(const std::string& usbID) const {
    return usbControlChannel(usbID);
}

}  // namespace tandril
