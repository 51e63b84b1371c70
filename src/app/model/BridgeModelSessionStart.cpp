// Starts over Wi-Fi: the session starts area made with what it asks of the model, and the model's
// forwards to it; the feature and permission questions it and the rest of the model ask; the Duzu
// sound companion's area.
#include "app/diagnostics/AppDiagnostics.h"
#include "app/model/BridgeModel.h"
#include "app/model/ModelFacts.h"
#include "app/devices/Devices.h"
#include "app/account-route/AccountRoute.h"
#include "app/orchestration/display-modes/DisplayModes.h"
#include "app/orchestration/mode-switch/ModeSwitchArea.h"
#include "app/orchestration/session-releases/SessionReleases.h"
#include "app/orchestration/session-starts/SessionStarts.h"
#include "app/orchestration/wifi-flow-sound/WifiFlowSound.h"
#include "app/roster/AndroidWait.h"
#include "app/sessions/DeviceSession.h"
#include "app/sleep-wake/SleepWake.h"

namespace tandril {

// ---- The session starts area ----

std::shared_ptr<SessionStarts> BridgeModel::makeSessionStarts() {
    SessionStarts::Services services{environment_.main, defaults(), sessions_.owner, sessions_.network,
                                     accountArea_->state().remoteEnabled, *sleepArea_, *channelsArea_, *modeSwitch_,
                                     *displayModesArea_, adapters_->modePauses, adapters_->reservations, adapters_->sessionLedger, adapters_->deviceRows,
                                     adapters_->linkProofs, adapters_->peerFeatures, adapters_->screenAccess, *wifiFlowSound_};
    // The area lives inside the model and goes with it, so its services may hold the model plainly.
    services.uptime = [this] { return uptime(); };
    services.screenLocked = [this] { return sleepArea_->screenLocked(); };
    services.remoteMissing = [this] { return orchestration_.remoteDesktopMissing; };
    services.change = [this](const std::string& route, const SessionStarts::RowChange& change) {
        update(route, [&](DeviceRow& row) {
            if (change.mode) row.mode = *change.mode;
            if (change.enabled) row.enabled = *change.enabled;
            if (change.connected) row.connected = *change.connected;
            if (change.stopWaiting) {
                row.awaitingAndroid.reset();
                row.awaitingCause.reset();
            }
            if (change.sessionText) {
                AndroidWaitLine line(row.message, row.awaitingAndroid, row.awaitingCause);
                line.helper(*change.sessionText);
                row.message = line.message;
            }
            if (change.message) row.message = *change.message;
        });
    };
    services.make = [this](const ModeSessionLauncher::Request& request, const SessionChannel& channel) {
        return orchestration_.launcher->make(request, channel);
    };
    services.release = [this](const std::string& route, const std::string& token, const SessionEnd& end) {
        finishWifiHold(route, token, end);
    };
    services.sessionGone = [this](const std::string& route) {
        orchestration_.continuedNotice.modify([&](auto& notices) { notices.erase(route); });
    };
    services.publishRemoteRoute = [this] { accountArea_->publishRemoteRoute(); };
    services.record = [this](const std::string& category, const std::string& message) { record(category, message); };
    return std::make_shared<SessionStarts>(std::move(services));
}

SessionStarts& BridgeModel::sessionStarts() const { return *sessionStarts_; }

// ---- Feature and permission questions ----

bool BridgeModel::flowFeatureSupported(const std::string& feature, const std::optional<std::string>& peer) const {
    // Without a peer, or without the compatibility exchange to ask, no feature is offered.
    if (!peer || !orchestration_.featureSupported) return false;
    return orchestration_.featureSupported(feature, *peer);
}

bool BridgeModel::screenRecordingAllowed(bool) const {
    return !orchestration_.screenCaptureAllowed || orchestration_.screenCaptureAllowed();
}

bool BridgeModel::accessibilityTrusted() const {
    return !orchestration_.accessibilityAllowed || orchestration_.accessibilityAllowed();
}

// ---- Duzu sound companion over Wi-Fi ----

std::unique_ptr<WifiFlowSound> BridgeModel::makeWifiFlowSound() {
    WifiFlowSound::Services services{environment_.main, orchestration_.flowSoundNotice, adapters_->sessionLedger};
    services.offered = [this](const std::string& route) { return flowFeatureSupported("flow-sound", route); };
    services.make = [this](const std::string& route, const SessionChannel& channel) {
        const auto* row = findDeviceRow(devices_->rows().get(), route);
        return orchestration_.launcher->make({BridgeMode::mirror, std::nullopt,
                                              row ? std::optional<std::string>(row->displayName()) : std::nullopt,
                                              std::nullopt},
                                             channel);
    };
    services.stopWaiting = [this](const std::string& route) {
        update(route, [](DeviceRow& row) { row.awaitingAndroid.reset(); });
    };
    services.record = [this](const std::string& category, const std::string& message) { record(category, message); };
    return std::make_unique<WifiFlowSound>(std::move(services));
}

void BridgeModel::stopWifiFlowSound(const std::string& route, std::optional<CompanionEnd::Reason> androidReason) {
    wifiFlowSound_->stop(route, androidReason);
}

}  // namespace tandril
