// The finish of a mode session on the cable route: what the end means (a pulled cable, a loss
// continued over Wi-Fi, a follow-up start), the outcome with its cause, the row, and the cable
// handed back to its idle listener.
#include "app/compatibility/CableFlowFeatures.h"
#include "app/model/BridgeModel.h"
#include "app/orchestration/mode-resume/ModeResume.h"

namespace tandril {

void BridgeModel::finishUSB(const std::string& id, const std::string& token,
                            const std::optional<CheckedPresence>& checked) {
    if (sessions_.cable.token(id) != token) return;  // a stale or repeated finish
    const auto held = sessions_.cable[id];
    const std::shared_ptr<ModeSession> session = held ? *held : nullptr;
    const std::string key = "usb:" + id;
    const auto listed = [this, &id] {
        for (const auto& device : usbDevices())
            if (device.id == id && device.present) return true;
        return false;
    };
    const bool requestedStop = session && session->endedOnRequest();
    SessionEnd end = SessionEnd(SessionCause::unknown);
    if (session && session->exitOutcome()) end = *session->exitOutcome();
    else if (session && session->failure()) end = *session->failure();
    const std::optional<std::string> wifi = checked ? checked->wifi : cableWifiRoute(id);

    stopCableSound(id);
    orchestration_.flowSoundNotice.modify([&](auto& notices) { notices.erase(key); });
    stopCableSessionControl(id);

    if (!checked && CableLossPolicy::awaitsPresence(end, requestedStop, listed())) {
        if (session) probeAhead(key, session->mode(), wifi);
        std::weak_ptr<BridgeModel> weak = weak_from_this();
        awaitCableGone(id, [weak, id, token, wifi] {
            if (auto self = weak.lock()) self->finishUSB(id, token, CheckedPresence{wifi});
        });
        return;
    }

    const auto status = usbStatus(id);
    const std::string sessionID = session ? session->id() : "";
    end = CableLossPolicy::classify(end, requestedStop, listed());
    bool displayRestart = false;
    if (hasDisplayEditor(key))
        editDisplay(key, [&](DisplayModeEditor& editor) {
            displayRestart = editor.ended(
                sessionID, "The selected display mode could not connect. Review the settings and try again.");
        });
    const BridgeMode mode = session ? session->mode() : status.mode;
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    const bool taken = orchestration_.modeSwitch->cableLost(
        key, rawValue(mode), end.cause, requestedStop, wifi, [weak, token, end](SessionCause cause) {
            auto self = weak.lock();
            if (!self) return;
            self->releaseReservation(token, cause == end.cause ? end : SessionEnd(cause), std::nullopt);
        });
    orchestration_.mergeStops.erase(token);
    if (session)
        record("session", "exit " + title(session->mode()) + " route=usb outcome=" + outcomeName(end) +
                              " reason=" + std::string(rawValue(session->endReason())));
    orchestration_.flowSoundNotice.modify([&](auto& notices) { notices.erase(key); });
    sessions_.cable.removeValue(id);
    compatibility_.usbSessionFeatures.erase(id);
    compatibility_.usbAuthenticated.erase(id);
    compatibility_.usbAuthenticatedAt.erase(id);
    orchestration_.usbAuthenticated.erase(id);
    orchestration_.usbAuthenticatedAt.erase(id);

    const bool upgrading = compatibility_.cableUpgrades.ended(id);
    const bool upgradeRestart = upgrading && end.cause == SessionCause::stoppedOnMac && !taken;
    if (upgradeRestart) {
        const std::string deviceKey = sessionDeviceKey(key);
        orchestration_.modeIntents.modify([&](ModeIntents& intents) {
            CableFeatureUpgrade::keepIntent(intents, deviceKey, rawValue(mode), uptime());
        });
        modeResume_->attemptStarted(deviceKey);
    }
    const bool nextSessionStarting = displayRestart || upgradeRestart || orchestration_.modeSwitch->contains(key);
    cameraLaneEnded(id, nextSessionStarting);
    micLaneEnded(id);
    soundLaneEnded(id);

    const bool paused = modePaused(key);
    const std::string again = "Ready \u00b7 open " + title(status.mode) + " to reconnect";
    updateUSB(id, [&](auto& row) {
        row.error.reset();
        row.message = paused ? std::string("Paused") : again;
        row.enabled = false;
        row.stopping = false;
        row.connected = false;
    });
    if (displayRestart) {
        restartDisplayMode(key);
    } else {
        cable().baseDeclined.erase(id);
        if (cable().listeners) cable().listeners->cableReleased(id);
    }
    if (!taken) finishModeChange(key, sessionID, requestedStop);
    if (upgradeRestart)
        freeUSBCable(id, [weak, id] {
            if (auto self = weak.lock()) self->startUSBSession(id, false, nullptr);
        });
    handBackCameraIfReady(id);
}

void BridgeModel::probeAhead(const std::string& key, BridgeMode mode, const std::optional<std::string>& wifi) {
    if (!wifi) return;
    const auto& switcher = *orchestration_.modeSwitch;
    const bool available = switcher.available && switcher.available(*wifi);
    const auto plan = CableLossPolicy::plan(SessionCause::cableUnplugged, false, switcher.contains(key), rawValue(mode),
                                            wifi, available, false);
    if (std::holds_alternative<CableLossPolicy::Probe>(plan)) probeLink(*wifi, [](bool) {});
}

// The camera of a cable whose mode session ended: it comes back to the cable once the cable is free.
void BridgeModel::handBackCameraIfReady(const std::string& id) { camera_->handBackCameraIfReady(id); }

// A run's camera lane ended: the camera waits for the next session's lane, comes back to the
// cable, or stays off.
void BridgeModel::cameraLaneEnded(const std::string& id, bool nextSessionStarting) {
    camera_->cameraLaneEnded(id, nextSessionStarting);
}

// The camera holding a cable could continue over the network: its phone has a camera route there.
bool BridgeModel::cableWifiCamera(const std::string& id) const { return camera_->wifiCameraRoute(cableOwner(id)); }

// A mode session on the cable would offer the camera a lane: the phone speaks the camera lane, and
// the mode's run opens one (a Duzu run only with its sound lane).
bool BridgeModel::cableCameraLaneCapable(const std::string& id, BridgeMode mode) {
    if (mode == BridgeMode::remote) return false;
    const auto features = cableFeatures(id);
    if (!features.cameraLane()) return false;
    return mode != BridgeMode::flow || features.has(AppCompatibility::Feature::soundLane);
}

}  // namespace tandril
