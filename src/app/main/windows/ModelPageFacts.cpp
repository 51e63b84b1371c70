#include "app/main/windows/ModelPageFacts.h"

#include "app/account-route/AccountRoute.h"
#include "app/cable/CableArea.h"
#include "app/camera/setup/CameraRecovery.h"
#include "app/device-files/DeviceFiles.h"
#include "app/device-permissions/DevicePermissions.h"
#include "app/devices/Devices.h"
#include "app/main/launch/LoginItemController.h"
#include "app/model/BridgeModel.h"
#include "app/orchestration/display-modes/DisplayModes.h"
#include "app/peer-compatibility/PeerCompatibility.h"
#include "app/roster/AndroidModelCatalog.h"

namespace tandril {

std::vector<PermissionDevice> ModelPageFacts::devices() const {
    auto model = model_.lock();
    return model ? model->permissionDevices() : std::vector<PermissionDevice>{};
}

int ModelPageFacts::outstanding(const PermissionDevice& device) const {
    auto model = model_.lock();
    return model ? model->outstandingPermissions(device) : 0;
}

std::string ModelPageFacts::status(const PermissionDevice& device) const {
    auto model = model_.lock();
    return model ? model->permissionDeviceStatus(device) : std::string();
}

bool ModelPageFacts::canOpen(const PermissionDevice& device) const {
    auto model = model_.lock();
    return model && model->devicePermissions().canOpenOnDevice(device.networkID, device.usbID);
}

PermissionStates ModelPageFacts::states(const PermissionDevice& device) const {
    auto model = model_.lock();
    return model ? model->devicePermissions().permissionStates(device.networkID, device.usbID) : PermissionStates{};
}

void ModelPageFacts::openOnAndroid(PermissionID permission, const PermissionDevice& device) {
    if (auto model = model_.lock()) model->devicePermissions().openOnAndroid(permission, device.networkID, device.usbID);
}

PermissionStates ModelPageFacts::states() const {
    auto model = model_.lock();
    return model ? model->devicePermissions().macSetup().states.get() : PermissionStates{};
}

void ModelPageFacts::perform(PermissionID permission) {
    if (auto model = model_.lock()) model->devicePermissions().macSetup().perform(permission);
}

PermissionRepairPhase ModelPageFacts::cameraPhase() const {
    PermissionRepairPhase shown;
    if (auto model = model_.lock()) {
        const auto phase = model->camera().state().recovery;
        shown = {model->camera().recoveryMessage(), CameraRecovery::actionTitle(phase), CameraRecovery::busy(phase)};
        // While an install waits for its camera the row says so and takes no second install.
        if (model->camera().activating()) {
            shown.message = model->camera().state().extensionMessage;
            shown.busy = true;
        } else if (const auto failure = model->camera().installFailure(); failure && !shown.message) {
            // An install that gave no camera says why, beside the button that tries again.
            shown.message = failure;
        }
    }
    return shown;
}

std::optional<DevicePagePeer> ModelPageFacts::peer(const PermissionDevice& device) const {
    auto model = model_.lock();
    if (!model || !device.networkID) return std::nullopt;
    for (const auto& row : model->devices().rows().get()) {
        if (row.id != *device.networkID) continue;
        DevicePagePeer peer{row.id, row.name, row.available, row.locallyPaired, row.connectionPaused, std::nullopt};
        if (row.earlierPairingOf) peer.earlierPairingOf = AndroidModelCatalog::displayName(row.name);
        return peer;
    }
    return std::nullopt;
}

std::pair<std::string, std::optional<std::string>> ModelPageFacts::cable(const PermissionDevice& device) const {
    std::pair<std::string, std::optional<std::string>> shown;
    if (auto model = model_.lock()) {
        const auto status = model->usbStatus(device.usbID);
        shown = {status.message, status.error};
    }
    return shown;
}

void ModelPageFacts::toggleConnection(const std::string& id) {
    if (auto model = model_.lock()) model->devices().toggleLocalConnection(id);
}

void ModelPageFacts::forget(const std::string& id) {
    if (auto model = model_.lock()) model->devices().forget(id);
}

std::string ModelPageFacts::detail(const PermissionDevice& device) const {
    auto model = model_.lock();
    return model ? model->deviceFiles().entryDetail(device.networkID, device.usbID) : std::string();
}

std::string ModelPageFacts::title(const PermissionDevice& device) const {
    auto model = model_.lock();
    return model ? model->deviceFiles().entry(device.networkID, device.usbID).title() : std::string();
}

bool ModelPageFacts::needsUpdate(const PermissionDevice& device) const {
    auto model = model_.lock();
    return model && device.networkID &&
           model->peerCompatibility().compatibilityResolution(AppCompatibility::Feature::managedFiles, *device.networkID).kind ==
               AppCompatibilityPolicy::Resolution::Kind::update;
}

void ModelPageFacts::perform(const PermissionDevice& device) {
    if (auto model = model_.lock()) model->deviceFiles().performEntry(device.networkID, device.usbID);
}

void ModelPageFacts::showHelp(const PermissionDevice& device) {
    if (auto model = model_.lock(); model && device.networkID)
        model->peerCompatibility().showCompatibilityHelp(AppCompatibility::Feature::managedFiles, *device.networkID, true);
}

std::optional<std::string> ModelPageFacts::key(const PermissionDevice& device) const {
    auto model = model_.lock();
    return model ? model->displayModes().displayEditorKey(device.networkID, device.usbID) : std::nullopt;
}

std::optional<DisplayModeEditor> ModelPageFacts::editor(const std::string& key) const {
    auto model = model_.lock();
    if (!model) return std::nullopt;
    const auto& editors = model->displayModes().editors().get();
    const auto found = editors.find(key);
    return found == editors.end() ? std::nullopt : std::optional<DisplayModeEditor>(found->second);
}

void ModelPageFacts::choose(const std::string& key, const DisplayModeChoice& mode) {
    if (auto model = model_.lock()) model->displayModes().chooseDisplayMode(key, mode);
}

void ModelPageFacts::apply(const std::string& key) {
    if (auto model = model_.lock()) model->displayModes().applyDisplayMode(key);
}

std::optional<std::string> ModelPageFacts::name() const {
    auto model = model_.lock();
    return model ? model->accountRoute().state().accountName.get() : std::nullopt;
}

bool ModelPageFacts::busy() const {
    auto model = model_.lock();
    return model && model->accountRoute().state().busy.get();
}

bool ModelPageFacts::configured() const {
    auto model = model_.lock();
    return model && model->accountRoute().state().configured;
}

void ModelPageFacts::signIn() {
    if (auto model = model_.lock()) model->accountRoute().signIn();
}

void ModelPageFacts::cancelSignIn() {
    if (auto model = model_.lock()) model->accountRoute().cancelSignIn();
}

void ModelPageFacts::signOut() {
    if (auto model = model_.lock()) model->accountRoute().signOut();
}

GeneralLoginRow LoginItemRow::row() const {
    const auto row = login_.row();
    return {row.detail, row.trailing == LoginItemPolicy::Row::Trailing::openLoginItems, row.on,
            LoginItemPolicy::openLoginItemsTitle};
}

void LoginItemRow::set(bool on) { login_.set(on); }

void LoginItemRow::refresh() { login_.refresh(); }

void LoginItemRow::openLoginItems() { login_.openLoginItems(); }

}  // namespace tandril
