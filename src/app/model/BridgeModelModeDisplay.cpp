// The External Display modes area's hook-up: the interfaces it takes and a cable's status while
// it applies; the model's display mode calls forwarded to it (app/orchestration/display-modes).
#include "app/model/BridgeModel.h"
#include "app/orchestration/mode-switch/ModeSwitchArea.h"
#include "app/sleep-wake/SleepWake.h"

#include "app/orchestration/display-modes/DisplayModes.h"

namespace tandril {

std::shared_ptr<DisplayModes> BridgeModel::makeDisplayModes() {
    DisplayModes::Services services{environment_.main, *environment_.defaults, sessionLedger_, *sleepArea_,
                                    cableFacts_, deviceDirectory_, *channelsArea_, *modeSwitch_};
    // The area lives inside the model and goes with it, so its services may hold the model plainly.
    services.cableApplying = [this](const std::string& usbID) {
        updateUSB(usbID, [](USBDeviceStatus& s) {
            s.stopping = true;
            s.connected = false;
            s.message = "Applying display settings\u2026";
        });
    };
    return std::make_shared<DisplayModes>(std::move(services));
}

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
