// The device files area's hook-up: the device directory, the channel directory, this computer's
// state, the cable's facts and actions it takes, the cable's side of a transfer, the compatibility
// layer and resuming a paused connection; the model's files calls forwarded to it.
#include <algorithm>

#include "app/device-files/DeviceFiles.h"
#include "app/model/BridgeModel.h"
#include "app/sleep-wake/SleepWake.h"
#include "app/usb/CableTransportController.h"
#include "pairing/LocalPairingController.h"

namespace tandril {

std::shared_ptr<DeviceFiles> BridgeModel::makeFiles() {
    DeviceFiles::Services services{environment_.main, deviceDirectory_, *channelsArea_, *sleepArea_, cableFacts_,
                                   cableActions_};
    // The area lives inside the model and goes with it, so its services may hold the model plainly.
    services.cableTransport = [this](const std::optional<std::string>& usbID) {
        return CableTransportController::create(cable().executable, usbID, cable().environment);
    };
    services.freeCable = [this](const std::optional<std::string>& usbID, std::function<void()> then) {
        if (!cable().listeners) {
            environment_.main.async(std::move(then));
            return;
        }
        // The transfer starts as soon as the pool has let the cable go, before the pool looks at
        // the cable again: a stored transfer keeps it from re-arming the cable's listener.
        cable().listeners->free(usbID, std::move(then));
    };
    services.compatibility = [this](AppCompatibility::Feature feature, const std::string& peerID) {
        return compatibilityResolution(feature, peerID);
    };
    services.showCompatibilityHelp = [this](AppCompatibility::Feature feature, const std::string& peerID) {
        showCompatibilityHelp(feature, peerID, true);
    };
    services.resumeConnection = [this](const std::string& fingerprint) { toggleLocalConnection(fingerprint); };
    services.resumePausedPeer = [this](const std::string& fingerprint) {
        const auto pairing = local_.pairing.get();
        if (!pairing) return;
        const auto& peers = pairing->peers.get();
        const auto peer = std::find_if(peers.begin(), peers.end(),
                                       [&](const TrustedConnectionPeer& p) { return p.fingerprint == fingerprint; });
        if (peer != peers.end() && peer->isPaused()) pairing->setPaused(fingerprint, false);
    };
    // Nothing when the phone never reported its permissions.
    services.openAllFilesOnAndroid = [this](const std::string& fingerprint, const std::optional<std::string>& usbID) {
        openOnAndroid(PermissionID::androidAllFiles, fingerprint, usbID);
    };
    return DeviceFiles::create(std::move(services));
}

void BridgeModel::receiveFiles(const ChannelPtr& channel, const std::string& type, const nlohmann::json& value) {
    filesArea_->receive(channel, type, value);
}
bool BridgeModel::filesBusy(const std::string& key) const { return filesArea_->busy(key); }
void BridgeModel::chooseFile(const std::optional<std::string>& deviceID, FilesDirection direction) {
    filesArea_->chooseFile(deviceID, direction);
}
void BridgeModel::openManagedFiles(const std::string& networkID) { filesArea_->openNetwork(networkID); }
void BridgeModel::filesDisconnected(const std::string& fingerprint) { filesArea_->disconnected(fingerprint); }
void BridgeModel::filesWillSleep() { filesArea_->willSleep(); }
FilesEntryAction BridgeModel::filesEntry(const std::optional<std::string>& networkID,
                                         const std::optional<std::string>& usbID) {
    return filesArea_->entry(networkID, usbID);
}
std::string BridgeModel::filesEntryDetail(const std::optional<std::string>& networkID,
                                          const std::optional<std::string>& usbID) {
    return filesArea_->entryDetail(networkID, usbID);
}
void BridgeModel::performFilesEntry(const std::optional<std::string>& networkID,
                                    const std::optional<std::string>& usbID) {
    filesArea_->performEntry(networkID, usbID);
}
void BridgeModel::openUSBManagedFiles(const std::string& usbID) { filesArea_->openUSB(usbID); }
void BridgeModel::answerFilesRecovery(std::size_t button) { filesArea_->answerRecovery(button); }

}  // namespace tandril
