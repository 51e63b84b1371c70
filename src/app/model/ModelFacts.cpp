// The cable's facts, the device directory, the channel intake, the camera's cable lanes and the
// account and local routes' facts, answered from what the model keeps.
#include "app/model/ModelFacts.h"

#include <algorithm>

#include "app/cable/CableArea.h"
#include "app/camera/area/CameraArea.h"
#include "app/model/BridgeModel.h"
#include "app/sessions/BridgeMode.h"
#include "pairing/LocalPairingController.h"

namespace tandril {

std::optional<std::string> ModelCableFacts::selected() const {
    const auto& selectedID = model_.orchestration_.cable.selectedID;
    return selectedID ? selectedID() : std::nullopt;
}

bool ModelCableFacts::filesAvailable() const { return model_.cableFilesAvailable(); }

bool ModelCableFacts::listed(const std::string& id) const {
    const auto candidates = model_.usbDevices();
    return std::any_of(candidates.begin(), candidates.end(), [&](const CableCandidate& c) { return c.id == id; });
}

bool ModelCableFacts::present(const std::string& id) const {
    const auto candidates = model_.usbDevices();
    return std::any_of(candidates.begin(), candidates.end(),
                       [&](const CableCandidate& c) { return c.id == id && c.present; });
}

CableFacts::Status ModelCableFacts::status(const std::string& id) const {
    const auto status = model_.usbStatus(id);
    return Status{status.fileManagerSupported, status.stopping};
}

std::string ModelCableFacts::modeTitle(const std::string& id) const { return title(model_.usbStatus(id).mode); }

std::optional<std::string> ModelCableFacts::owner(const std::string& id) const { return model_.cableOwner(id); }

std::optional<CableFacts::Control> ModelCableFacts::control(const std::string& id) const {
    const auto runtime = model_.cable().controls.find(id);
    if (runtime == model_.cable().controls.end()) return std::nullopt;
    Control control;
    control.channel = runtime->second.channel;
    control.admitted = control.channel && runtime->second.admission &&
                       runtime->second.admission->permits(*control.channel, id, runtime->second.generation);
    return control;
}

std::map<std::string, CableFacts::ChannelPtr> ModelCableFacts::controlChannels() const {
    return model_.usbControlChannels();
}

std::optional<std::shared_ptr<ModeSession>> ModelCableFacts::session(const std::string& id) const {
    return model_.sessions_.cable[id];
}

bool ModelCableFacts::baseLink(const std::string& id) const { return model_.cable().bases.contains(id); }

bool ModelCableFacts::baseWanted(const std::string& id) const {
    const auto* device = model_.cableArea_->device(id);
    return device && model_.cableArea_->baseWanted(*device);
}

bool ModelCableFacts::unpaired(const std::string& id) const { return model_.cable().controlUnpaired.contains(id); }

std::optional<std::string> ModelCableFacts::decline(const std::string& id) const {
    const auto& notes = model_.cable().linkNotes.get();
    const auto note = notes.find(id);
    if (note == notes.end()) return std::nullopt;
    return note->second.rawValue();
}

std::string ModelCableFacts::name(const std::string& id) const { return model_.usbDisplayName(id); }

bool ModelCableFacts::flowWithoutFiles(const std::string& id) const {
    const auto features = model_.cableFeatures(id);
    return features.owner && !features.has(AppCompatibility::Feature::soundLane);
}

bool ModelCableFacts::cameraLane(const std::string& id) const { return model_.cableFeatures(id).cameraLane(); }

bool ModelCableFacts::filesBusy(const std::string& id) const {
    const auto& activeFilesID = model_.orchestration_.cable.activeFilesID;
    return (activeFilesID ? activeFilesID() : std::nullopt) == id && model_.filesBusy(BridgeModel::usbFilesKey);
}

bool ModelCableFacts::listenersIdle() const {
    const auto& listeners = model_.cable().listeners;
    return !listeners || (listeners->listeningIDs().empty() && listeners->holds() == 0);
}

void ModelDeviceDirectory::reconcile() { model_.reconcileDeviceRows(); }

void ModelDeviceDirectory::requestMissingIdentityLinks() { model_.requestMissingIdentityLinks(); }

std::vector<std::string> ModelDeviceDirectory::ids() const {
    std::vector<std::string> ids;
    for (const auto& row : model_.status_.devices.get()) ids.push_back(row.id);
    return ids;
}

std::optional<DeviceDirectory::Row> ModelDeviceDirectory::row(const std::string& id) const {
    const DeviceRow* row = findDeviceRow(model_.status_.devices.get(), id);
    if (!row) return std::nullopt;
    return Row{row->displayName(),         row->available,        row->filesSupported,
               row->fileManagerSupported, row->connectionPaused, row->cameraSupported,
               row->connected,            row->connected && row->mode == BridgeMode::mirror};
}

std::optional<std::set<std::string>> ModelDeviceDirectory::paired() const {
    const auto pairing = model_.local_.pairing.get();
    if (!pairing) return std::nullopt;
    return pairing->allowedFingerprints();
}

std::vector<PhysicalDevice> ModelDeviceDirectory::physical() const { return model_.physicalDevices(); }

void ModelDeviceDirectory::markFilesSupported(const std::string& fingerprint) {
    model_.update(fingerprint, [](DeviceRow& row) { row.filesSupported = true; });
}

void ModelDeviceDirectory::markFileManagerSupported(const std::string& fingerprint) {
    model_.update(fingerprint, [](DeviceRow& row) { row.fileManagerSupported = true; });
}

void ModelDeviceDirectory::markCameraSupported(const std::string& fingerprint, bool supported) {
    model_.update(fingerprint, [supported](DeviceRow& row) { row.cameraSupported = supported; });
}

void ModelDeviceDirectory::changed() {
    model_.status_.devices.modify([](auto&) {});
}

Uuid ModelChannelIntake::epoch() const { return model_.local_.epoch; }

bool ModelChannelIntake::current(const Uuid& epoch) const { return model_.isCurrent(epoch); }

void ModelChannelIntake::wire(ControlServer& server, const Uuid& epoch) { model_.wire(server, epoch); }

void ModelChannelIntake::dropEpoch(const Uuid& epoch) {
    const auto snapshot = model_.channels_.current;
    for (const auto& [fingerprint, channel] : snapshot) {
        const auto admitted = model_.channels_.epochs.find(channel->id());
        if (admitted != model_.channels_.epochs.end() && admitted->second == epoch)
            model_.removeConnection(fingerprint);
    }
}

void ModelChannelIntake::cableLinkConnected(const ChannelPtr& channel, const std::string& cableID, const Uuid& epoch) {
    model_.channels_.cableLinks[channel->id()] = cableID;
    model_.connected(channel, epoch);
}

void ModelChannelIntake::receive(const ChannelPtr& channel, const nlohmann::json& value, const Uuid& epoch) {
    model_.receive(channel, value, epoch);
}

void ModelChannelIntake::receiveNotification(const ChannelPtr& channel, const Bytes& data, const Uuid& epoch) {
    model_.receiveNotification(channel, data, epoch);
}

void ModelChannelIntake::disconnected(const ChannelPtr& channel, const Uuid& epoch) {
    model_.disconnected(channel, epoch);
}

std::int64_t ModelCableCameraLanes::revision(const std::string& fingerprint) const {
    return model_.cameraRevision(fingerprint);
}

bool ModelCableCameraLanes::virtualCameraAvailable() const { return model_.camera_->extensionAvailable(); }

std::shared_ptr<CameraLaneHandle> ModelCableCameraLanes::openLane(const std::string& id, USBMuxControlRoute& route) {
    return model_.openCameraLane(id, route);
}

void ModelCableCameraLanes::laneEnded(const std::string& id, const std::shared_ptr<CameraLaneHandle>& lane) {
    if (model_.camera_->laneRegistered(id, lane)) model_.camera_->cameraLaneEnded(id, true);
}

bool ModelCableCameraLanes::cableCameraExists() const { return model_.camera_->usbCameraOwned(); }

void ModelCableCameraLanes::startWaiting(const std::string& id) { model_.camera_->startWaitingCameraOnOwnRun(id); }

std::map<std::string, std::string> ModelAccountFacts::devices() const { return model_.account_.deviceNames; }

bool ModelAccountFacts::settled() const { return !model_.account_.client || model_.account_.registryLoaded; }

Uuid ModelAccountFacts::epoch() const { return model_.account_.epoch; }

std::shared_ptr<LocalPairingController> ModelLocalRouteFacts::pairing() const { return model_.local_.pairing.get(); }

Uuid ModelLocalRouteFacts::epoch() const { return model_.local_.epoch; }

}  // namespace tandril
