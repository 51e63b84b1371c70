// Mode resume: the area made with what it asks of the model, and the model's forwards to it.
#include <algorithm>

#include "app/model/BridgeModel.h"
#include "app/model/ModelFacts.h"
#include "app/local-link/LocalRoute.h"
#include "app/link/ControlChannels.h"
#include "app/orchestration/mode-resume/ModeResume.h"
#include "app/orchestration/mode-switch/ModeSwitchArea.h"
#include "app/sessions/ModeResumeCopy.h"
#include "app/sleep-wake/SleepWake.h"
#include "pairing/LocalPairingController.h"

namespace tandril {

std::unique_ptr<ModeResume> BridgeModel::makeModeResume() {
    ModeResume::Services services{environment_.main,
                                  defaults(),
                                  modeIntentsKey,
                                  *sleepArea_,
                                  adapters_->sessionLedger,
                                  *modeSwitch_,
                                  adapters_->modePauses,
                                  adapters_->cableRoutes,
                                  *channelsArea_,
                                  adapters_->deviceDirectory};
    // The area lives inside the model and goes with it, so its services may hold the model plainly.
    services.uptime = [this] { return uptime(); };
    services.switching = [this](const std::string& device) {
        const auto pending = modeSwitch_->switcher()->routes();
        return std::any_of(pending.begin(), pending.end(),
                           [&](const std::string& p) { return sessionDeviceKey(p) == device; });
    };
    services.mediaCanStart = [this](const std::string& id) { return usbMediaCanStart(id); };
    services.displayMovable = [this](const std::string& device) {
        const auto& pairing = localArea_->state().pairing.get();
        if (!pairing) return false;
        for (const auto& fingerprint : pairing->allowedFingerprints())  // a set: ascending
            if (sessionDeviceKey(fingerprint) == device)
                return flowFeatureSupported("display-replaces-ended", fingerprint);
        return false;
    };
    services.tellStopped = [this](const std::string& device) {
        for (const auto& [key, channel] : channelsArea_->state().current)
            if (sessionDeviceKey(key) == device && channelsArea_->state().resumeCapable.count(channel->id()))
                channel->send(ModeResumeWire::cancelMessage());
    };
    services.record = [this](const std::string& category, const std::string& message) { record(category, message); };
    return std::make_unique<ModeResume>(std::move(services));
}

ModeResume& BridgeModel::modeResume() const { return *modeResume_; }

void BridgeModel::linkEvent(LinkEvent event) {
    modeResume_->check(event == LinkEvent::macWoke || event == LinkEvent::screensWoke);
    orchestration_.linkEvents.emit(event);
}

void BridgeModel::resumeRan(const std::string& route, int mode) { modeResume_->ran(route, mode); }

BridgeModel::ChannelPtr BridgeModel::wifiChannel(const std::string& fingerprint) const {
    return channelsArea_->wifi(fingerprint);
}

bool BridgeModel::usbMediaCanStart(const std::string& id) const {
    if (hostSleeping_ || sleepArea_->displaySleeping()) return false;
    const auto devices = usbDevices();
    if (!std::any_of(devices.begin(), devices.end(), [&](const CableCandidate& c) { return c.id == id && c.present; }))
        return false;
    if (sessions_.cable[id]) return false;
    return activeCameraCable() != id && activeFilesCable() != id;
}

}  // namespace tandril
