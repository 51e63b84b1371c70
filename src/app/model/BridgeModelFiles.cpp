// The device files area's hook-up: the device rows, the channel directory, sleep, the cable's
// side of a transfer and of the Files entry, the compatibility layer and the pairing controller;
// the model's files calls forwarded to it.
#include <algorithm>

#include "app/device-files/DeviceFiles.h"
#include "app/model/BridgeModel.h"
#include "app/usb/CableTransportController.h"
#include "pairing/LocalPairingController.h"

namespace tandril {

std::shared_ptr<DeviceFiles> BridgeModel::makeFiles() {
    DeviceFiles::Services services{environment_.main};
    // The area lives inside the model and goes with it, so its services may hold the model plainly.
    services.device = [this](const std::string& id) -> std::optional<DeviceFiles::Device> {
        const DeviceRow* row = findDeviceRow(status_.devices.get(), id);
        if (!row) return std::nullopt;
        return DeviceFiles::Device{row->displayName(), row->available, row->filesSupported, row->fileManagerSupported,
                                   row->connectionPaused};
    };
    services.markFilesSupported = [this](const std::string& fingerprint) {
        update(fingerprint, [](DeviceRow& row) { row.filesSupported = true; });
    };
    services.markFileManagerSupported = [this](const std::string& fingerprint) {
        update(fingerprint, [](DeviceRow& row) { row.fileManagerSupported = true; });
    };
    services.devicesChanged = [this] { status_.devices.modify([](auto&) {}); };
    services.networkChannel = [this](const std::string& fingerprint) -> ChannelPtr {
        const auto found = channels_.current.find(fingerprint);
        return found == channels_.current.end() ? nullptr : found->second;
    };
    services.cableLink = [this](const std::string& channelID) -> std::optional<std::string> {
        const auto link = channels_.cableLinks.find(channelID);
        if (link == channels_.cableLinks.end()) return std::nullopt;
        return link->second;
    };
    services.hostSleeping = [this] { return lifecycle_.hostSleeping; };
    services.terminating = [this] { return lifecycle_.terminating; };
    services.sleepGeneration = [this] { return sleepGeneration(); };
    services.sleepAccepts = [this](const Uuid& generation) { return deviceState_.sleepPolicy->accepts(generation); };
    services.selectedCable = [this]() -> std::optional<std::string> {
        return orchestration_.cable.selectedID ? orchestration_.cable.selectedID() : std::nullopt;
    };
    services.cableFilesAvailable = [this] { return cableFilesAvailable(); };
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
    services.cableMessage = [this](const std::string& usbID, const std::string& text) {
        updateUSB(usbID, [&](USBDeviceStatus& status) { status.message = text; });
    };
    services.cableFilesEnded = [this] { reconcileUSBRequestListeners(); };
    services.cableOwner = [this](const std::string& usbID) { return cableOwner(usbID); };
    services.cableControl = [this](const std::string& usbID) -> std::optional<DeviceFiles::CableControl> {
        const auto runtime = cable().controls.find(usbID);
        if (runtime == cable().controls.end()) return std::nullopt;
        DeviceFiles::CableControl control;
        control.channel = runtime->second.channel;
        control.admitted = control.channel && runtime->second.admission &&
                           runtime->second.admission->permits(*control.channel, usbID, runtime->second.generation);
        return control;
    };
    services.cableStatus = [this](const std::string& usbID) {
        const auto status = usbStatus(usbID);
        return DeviceFiles::CableStatus{status.fileManagerSupported, status.stopping};
    };
    services.cablePresent = [this](const std::string& usbID) {
        const auto candidates = usbDevices();
        return std::any_of(candidates.begin(), candidates.end(),
                           [&](const CableCandidate& c) { return c.id == usbID && c.present; });
    };
    services.cableSession = [this](const std::string& usbID) { return sessions_.cable[usbID]; };
    services.cableUnpaired = [this](const std::string& usbID) { return cable().controlUnpaired.contains(usbID); };
    services.cableDecline = [this](const std::string& usbID) -> std::optional<std::string> {
        const auto& notes = cable().linkNotes.get();
        const auto note = notes.find(usbID);
        if (note == notes.end()) return std::nullopt;
        return note->second.rawValue();
    };
    services.flowCableWithoutFiles = [this](const std::string& usbID) {
        const auto features = cableFeatures(usbID);
        return features.owner && !features.has(AppCompatibility::Feature::soundLane);
    };
    services.cableName = [this](const std::string& usbID) { return usbDisplayName(usbID); };
    services.linkedByCable = [this](const std::string& networkID) { return linkedByCable(networkID); };
    services.pairedDevices = [this]() -> std::optional<std::set<std::string>> {
        const auto pairing = local_.pairing.get();
        if (!pairing) return std::nullopt;
        return pairing->allowedFingerprints();
    };
    services.physicalDevices = [this] { return physicalDevices(); };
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
