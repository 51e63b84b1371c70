// What the phone asks and reports about sessions: the session requests' area and its services,
// cable Mirror and Duzu sound status, the status of a Wi-Fi mode session, and the Mac-back
// beacons' area with its services.
#include "app/beacon/MacBackWire.h"
#include "app/model/BridgeModel.h"
#include "app/model/ModelFacts.h"
#include "app/local-link/LocalRoute.h"
#include "app/orchestration/cable-sessions/CableModeSessions.h"
#include "app/orchestration/mode-switch/ModeSwitchArea.h"
#include "app/orchestration/wifi-flow-sound/WifiFlowSound.h"
#include "app/orchestration/mac-back/MacBackBeacons.h"
#include "app/orchestration/session-reports/SessionStatusReports.h"
#include "app/orchestration/session-requests/PhoneSessionRequests.h"
#include "app/roster/AndroidWait.h"
#include "app/sleep-wake/SleepWake.h"
#include "pairing/LocalPairingController.h"

namespace tandril {


// ---- Session requests: the area (app/orchestration/session-requests) and the calls forwarded to it ----

std::unique_ptr<PhoneSessionRequests> BridgeModel::makeSessionRequests() {
    PhoneSessionRequests::Services services{environment_.main,        adapters_->deviceDirectory, *sleepArea_,
                                            adapters_->sessionLedger, adapters_->cableFacts,      *modeSwitch_};
    // The area lives inside the model and goes with it, so its services may hold the model plainly.
    services.wallNow = [this] { return wallNow(); };
    services.admit = [this](const std::optional<std::string>& tap) {
        return cableSessions_->admitRequest(tap, std::nullopt, "link");
    };
    services.screenAllowed = [this](bool ask) { return screenRecordingAllowed(ask); };
    services.record = [this](const std::string& category, const std::string& message) { record(category, message); };
    return std::make_unique<PhoneSessionRequests>(std::move(services));
}

void BridgeModel::receiveRequest(const ChannelPtr& channel, const nlohmann::json& value) {
    PhoneSessionRequests::Link link;
    link.fingerprint = channel->fingerprint();
    link.overCable = channelsArea_->state().cableLinks.count(channel->id()) > 0;
    if (const auto clock = channelsArea_->state().outcomeClocks.find(channel->id());
        clock != channelsArea_->state().outcomeClocks.end())
        link.clockOffset = clock->second;
    std::weak_ptr<ControlChannel> weak = channel;
    link.send = [weak](const nlohmann::json& message) {
        if (auto held = weak.lock()) held->send(message);
    };
    sessionRequests_->receive(link, value);
}

// ---- Status reports: the area (app/orchestration/session-reports) and the calls forwarded to it ----

std::unique_ptr<SessionStatusReports> BridgeModel::makeStatusReports() {
    SessionStatusReports::Services services{environment_.main, adapters_->sessionLedger, adapters_->cableFacts,
                                            *modeSwitch_};
    // The area lives inside the model and goes with it, so its services may hold the model plainly.
    services.flowSound = [this](const std::string& fingerprint) -> std::shared_ptr<ModeSession> {
        return wifiFlowSound_->companion(fingerprint);
    };
    services.handOverAsked = [this](const std::string& fingerprint) {
        return modeSwitch_->switcher()->phoneAskedHandOver(fingerprint);
    };
    services.line = [this](const std::string& fingerprint, const std::function<void(AndroidWaitLine&)>& change) {
        update(fingerprint, [&](DeviceRow& row) {
            AndroidWaitLine line(row.message, row.awaitingAndroid, row.awaitingCause);
            change(line);
            row.message = line.message;
            row.awaitingAndroid = line.awaiting;
            row.awaitingCause = line.cause;
        });
    };
    services.soundNotice = [this](const std::string& fingerprint, const std::string& notice) {
        orchestration_.flowSoundNotice.modify([&](auto& notices) { notices[fingerprint] = notice; });
    };
    services.stopSound = [this](const std::string& fingerprint, CompanionEnd::Reason reason) {
        stopWifiFlowSound(fingerprint, reason);
    };
    services.record = [this](const std::string& category, const std::string& message) { record(category, message); };
    return std::make_unique<SessionStatusReports>(std::move(services));
}

void BridgeModel::receiveStatus(const ChannelPtr& channel, const nlohmann::json& value, bool cable) {
    statusReports_->receive(channel->fingerprint(), value, cable);
}

// ---- Mac-back beacons: the area (app/orchestration/mac-back) and the calls forwarded to it ----

std::unique_ptr<MacBackBeacons> BridgeModel::makeMacBack() {
    MacBackBeacons::Services services{environment_.main, *environment_.defaults, *sleepArea_, *channelsArea_};
    // The area lives inside the model and goes with it, so its services may hold the model plainly.
    services.pairing = [this]() -> std::optional<MacBackBeacons::Pairing> {
        const auto& pairing = localArea_->state().pairing.get();
        if (!pairing) return std::nullopt;
        return MacBackBeacons::Pairing{pairing->macFingerprint(), pairing->allowedFingerprints()};
    };
    services.wallNow = [this] { return wallNow(); };
    services.record = [this](const std::string& category, const std::string& message) { record(category, message); };
    return std::make_unique<MacBackBeacons>(std::move(services));
}

MacBackBeacons& BridgeModel::macBack() const { return *macBackArea_; }

void BridgeModel::listenMacBack(const ChannelPtr& channel, std::int64_t port) {
    const auto host = channel->peerHost();
    if (!host) return;
    if (const auto key = macBackArea_->listen(channel->fingerprint(), *host, port))
        channel->send(MacBackWire::keyMessage(*key));
}

}  // namespace tandril
