// The External Display modes area's hook-up: the sessions on a route, what holds a restart
// back, the cables and devices it names, starting External Display again and a cable's status
// while it applies; the model's display mode calls forwarded to it (app/orchestration/display-modes).
#include "app/model/BridgeModel.h"
#include "app/orchestration/mode-switch/ModeSwitchArea.h"

#include "app/orchestration/display-modes/DisplayModes.h"

namespace tandril {

std::shared_ptr<DisplayModes> BridgeModel::makeDisplayModes() {
    DisplayModes::Services services{environment_.main, *environment_.defaults};
    // The area lives inside the model and goes with it, so its services may hold the model plainly.
    services.session = [this](const std::string& route) -> std::shared_ptr<ModeSession> {
        const auto session = route.starts_with("usb:") ? sessions_.cable[route.substr(4)] : sessions_.network[route];
        return session ? *session : nullptr;
    };
    services.held = [this] { return lifecycle_.terminating || lifecycle_.hostSleeping || displaySleeping(); };
    services.allCables = [this] {
        std::vector<std::string> ids;
        for (const auto& cable : usbDevices()) ids.push_back(cable.id);
        return ids;
    };
    services.presentCables = [this] {
        std::vector<std::string> ids;
        for (const auto& cable : usbDevices())
            if (cable.present) ids.push_back(cable.id);
        return ids;
    };
    services.cableOwner = [this](const std::string& usbID) { return cableOwner(usbID); };
    services.cableName = [this](const std::string& usbID) { return usbDisplayName(usbID); };
    services.deviceName = [this](const std::string& fingerprint) -> std::optional<std::string> {
        if (const DeviceRow* row = findDeviceRow(status_.devices.get(), fingerprint)) return row->displayName();
        return std::nullopt;
    };
    services.reachable = [this](const std::string& fingerprint) {
        bool available = false;
        for (const auto& row : status_.devices.get())
            if (row.id == fingerprint) available = row.available;
        return channels_.current.count(fingerprint) > 0 && available;
    };
    services.startCable = [this](const std::string& usbID) {
        if (selectUSB(usbID, BridgeMode::display)) enableUSB(usbID, false, nullptr);
    };
    services.startNetwork = [this](const std::string& fingerprint) {
        if (modeSwitch_->select(fingerprint, BridgeMode::display)) enable(fingerprint, false, nullptr);
    };
    services.cableApplying = [this](const std::string& usbID) {
        updateUSB(usbID, [](USBDeviceStatus& s) {
            s.stopping = true;
            s.connected = false;
            s.message = "Applying display settings\u2026";
        });
    };
    return std::make_shared<DisplayModes>(std::move(services));
}

void BridgeModel::editDisplay(const std::string& key, const std::function<void(DisplayModeEditor&)>& change) {
    displayModesArea_->edit(key, change);
}
bool BridgeModel::hasDisplayEditor(const std::string& key) const { return displayModesArea_->has(key); }
std::optional<std::string> BridgeModel::displayEditorKey(const std::optional<std::string>& networkID,
                                                         const std::optional<std::string>& usbID) const {
    return displayModesArea_->displayEditorKey(networkID, usbID);
}
void BridgeModel::chooseDisplayMode(const std::string& key, const DisplayModeChoice& mode) {
    displayModesArea_->chooseDisplayMode(key, mode);
}
void BridgeModel::applyDisplayMode(const std::string& key) { displayModesArea_->applyDisplayMode(key); }
void BridgeModel::restartDisplayMode(const std::string& key) { displayModesArea_->restartDisplayMode(key); }
void BridgeModel::receiveDisplayReconnect(const std::string& fingerprint) {
    displayModesArea_->receiveDisplayReconnect(fingerprint);
}
void BridgeModel::observeDisplayModes(const std::shared_ptr<ModeSession>& session, const std::string& key) {
    displayModesArea_->observe(session, key);
}

}  // namespace tandril
