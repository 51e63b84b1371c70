// The External Display modes area's hook-up: the interfaces it takes and a cable's status while
// it applies (app/orchestration/display-modes).
#include "app/model/BridgeModel.h"
#include "app/model/ModelFacts.h"
#include "app/orchestration/mode-switch/ModeSwitchArea.h"
#include "app/sleep-wake/SleepWake.h"

#include "app/orchestration/display-modes/DisplayModes.h"

namespace tandril {

std::shared_ptr<DisplayModes> BridgeModel::makeDisplayModes() {
    DisplayModes::Services services{
        environment_.main,     *environment_.defaults,     adapters_->sessionLedger, *sleepArea_,
        adapters_->cableFacts, adapters_->deviceDirectory, *channelsArea_,           *modeSwitch_};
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

DisplayModes& BridgeModel::displayModes() const { return *displayModesArea_; }

}  // namespace tandril
