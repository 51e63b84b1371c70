#include "app/main/windows/AppWindows.h"

#include <QWidget>

#include "app/model/BridgeModel.h"
#include "app/permissions/Permission.h"

namespace tandril {

AppWindows::AppWindows(std::shared_ptr<BridgeModel> model) : model_(model), keep_(std::move(model)) {
    // The files row's pairing step and the model's own requests open the same window.
    keep_->filesEntryState().showPairing = [this] { showPairing(); };
}

AppWindows::~AppWindows() {
    keep_->filesEntryState().showPairing = nullptr;
    if (auto* window = SettingsWindows::window()) window->close();
    if (auto* window = PairingWindows::pairingWindow()) window->close();
}

PairingSource AppWindows::pairingSource() const {
    PairingSource source;
    source.pairing = &keep_->local().pairing;
    source.pairingError = &keep_->local().pairingError;
    return source;
}

SettingsContext AppWindows::settingsContext() {
    SettingsContext context;
    const std::weak_ptr<BridgeModel> weak = model_;
    context.devices = [weak] {
        std::vector<SettingsDevice> devices;
        if (auto model = weak.lock()) {
            for (const auto& device : model->physicalDevices()) devices.push_back({device.id, device.name, device.kind});
        }
        return devices;
    };
    context.deviceStatus = [](const SettingsDevice&) { return QString(); };
    // The permission model's outstanding count and the update centre's badge are not part of this
    // build: none outstanding.
    context.outstandingPermissions = [] { return 0LL; };
    context.updateBadge = [] { return 0LL; };
    context.showPairing = [this] { showPairing(); };
    context.makePage = [](const SettingsPage&, bool) -> SettingsScroll* { return nullptr; };
    context.refreshPermissions = [] {};
    context.startSetup = [] {};
    context.stopSetup = [] {};
    return context;
}

MenuWindows AppWindows::menuWindows() {
    MenuWindows windows;
    windows.actions.showPairing = [this] { showPairing(); };
    windows.actions.showSettings = [this](const std::optional<std::string>& deviceID) { showSettings(deviceID); };
    windows.actions.showPermission = [this](const std::string& permission, const std::optional<std::string>& deviceID) {
        showPermission(permission, deviceID);
    };
    windows.notificationSettings = [this](const std::optional<std::string>& deviceID) { showSettings(deviceID); };
    return windows;
}

void AppWindows::showPairing() { PairingWindows::showPairing(pairingSource()); }

void AppWindows::showSettings(const std::optional<std::string>& deviceID) {
    SettingsWindows::show(settingsContext(), 0, std::nullopt, deviceID);
}

void AppWindows::showPermission(const std::string& permission, const std::optional<std::string>& deviceID) {
    if (const auto id = permissionFromRaw(permission)) {
        SettingsWindows::showPermission(*id, deviceID, settingsContext());
    } else {
        SettingsWindows::show(settingsContext(), 2, std::nullopt, deviceID);
    }
}

}  // namespace tandril
