// Camera switches and readiness: the switch store and where it persists, carrying out what a
// switch change requires, and the readiness each phone reports.
#include "app/model/BridgeModel.h"

namespace tandril {

Published<CameraSwitches>& BridgeModel::cameraSwitchStore() const {
    auto& store = permissions_.cameraSwitches;
    if (!store) store.emplace(CameraSwitches::load(cameraPersistenceDefaults()));
    return *store;
}

const CameraSwitches& BridgeModel::cameraSwitches() const { return cameraSwitchStore().get(); }

void BridgeModel::changeCameraSwitches(const std::function<void(CameraSwitches&, UserDefaults*)>& change) {
    cameraSwitchStore().modify([&](CameraSwitches& switches) { change(switches, &cameraPersistenceDefaults()); });
}

void BridgeModel::applyCameraSwitchEffect(const std::string& key, const CameraSwitchEffect& effect,
                                          bool sendOnChannels) {
    if (sendOnChannels && effect.sendSwitch) sendCameraSwitch(key, *effect.sendSwitch);
    if (effect.refreshRoster) publishCameraRoster();
    if (effect.stopCamera) stopCameraSessions(key);
}

void BridgeModel::setCameraReadiness(const std::string& key, CameraReadiness readiness) {
    const auto& all = permissions_.cameraPhoneReadiness.get();
    if (const auto found = all.find(key); found != all.end() && found->second == readiness) return;
    permissions_.cameraPhoneReadiness.modify([&](auto& map) { map[key] = readiness; });
    record("camera", "device=" + key.substr(0, 8) + " camera readiness: " + std::string(rawValue(readiness)));
}

void BridgeModel::sendCameraSwitch(const std::string& key, bool on) {
    const auto message = CameraSwitchWire::message(on);
    const auto& switches = cameraSwitches();
    std::optional<std::string> sentOn;
    if (const auto wifi = channels_.current.find(key); wifi != channels_.current.end()) {
        if (switches.speaksSwitch(wifi->second->id())) {
            wifi->second->send(message);
        }
        sentOn = wifi->second->id();
    }
    for (const auto& [id, channel] : usbControlChannels()) {
        if (!channel || channel->fingerprint() != key || channel->id() == sentOn) continue;
        if (switches.speaksSwitch(channel->id())) channel->send(message);
    }
}

void BridgeModel::stopCameraSessions(const std::string& key) {
    // The Wi-Fi camera of the device; the camera session itself joins the model later, and this
    // is where it stops (reason 1, the default stop).
    stopCamera(key, 1);
    // A cable camera runs for one cabled device at a time; only its owner's switch stops it.
    const auto active = orchestration_.cable.activeCameraID ? orchestration_.cable.activeCameraID() : std::nullopt;
    if (active && cableOwner(*active) == std::optional(key)) {
        record("camera", "device=" + key.substr(0, 8) + " cable camera not stopped: cable cameras are not part of this build");
    }
}

}  // namespace tandril
