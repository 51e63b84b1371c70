// The cable's facts and the device directory, answered from what the model keeps.
#include "app/model/ModelFacts.h"

#include <algorithm>

#include "app/model/BridgeModel.h"
#include "pairing/LocalPairingController.h"

namespace tandril {

std::optional<std::string> ModelCableFacts::selected() const {
    const auto& selectedID = model_.orchestration_.cable.selectedID;
    return selectedID ? selectedID() : std::nullopt;
}

bool ModelCableFacts::filesAvailable() const { return model_.cableFilesAvailable(); }

bool ModelCableFacts::present(const std::string& id) const {
    const auto candidates = model_.usbDevices();
    return std::any_of(candidates.begin(), candidates.end(),
                       [&](const CableCandidate& c) { return c.id == id && c.present; });
}

CableFacts::Status ModelCableFacts::status(const std::string& id) const {
    const auto status = model_.usbStatus(id);
    return Status{status.fileManagerSupported, status.stopping};
}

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

std::optional<std::shared_ptr<ModeSession>> ModelCableFacts::session(const std::string& id) const {
    return model_.sessions_.cable[id];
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

std::optional<DeviceDirectory::Row> ModelDeviceDirectory::row(const std::string& id) const {
    const DeviceRow* row = findDeviceRow(model_.status_.devices.get(), id);
    if (!row) return std::nullopt;
    return Row{row->displayName(), row->available, row->filesSupported, row->fileManagerSupported,
               row->connectionPaused};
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

void ModelDeviceDirectory::changed() {
    model_.status_.devices.modify([](auto&) {});
}

}  // namespace tandril
