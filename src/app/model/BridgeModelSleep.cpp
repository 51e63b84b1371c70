// Sleep, wake and display sleep; the Mac display density sent to the phones; the camera roster.
#include "app/model/BridgeModel.h"

#include <cmath>

#include "app/diagnostics/AppDiagnostics.h"
#include "app/sessions/DeviceSession.h"

namespace tandril {

void BridgeModel::followSleep(std::unique_ptr<SleepWatch> watch) {
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    watch->onWillSleep = [weak] {
        if (auto self = weak.lock()) self->systemWillSleep();
    };
    watch->onDidWake = [weak] {
        if (auto self = weak.lock()) self->systemDidWake();
    };
    watch->start();
    deviceState_.sleepWatch = std::move(watch);
}

void BridgeModel::followScreens(std::unique_ptr<DisplaySleepWatch> watch) {
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    watch->onScreensSleep = [weak] {
        if (auto self = weak.lock()) self->screensDidSleep();
    };
    watch->onScreensWake = [weak] {
        if (auto self = weak.lock()) self->screensDidWake();
    };
    watch->start();
    deviceState_.displaySleepWatch = std::move(watch);
}

void BridgeModel::setMainDisplay(std::function<std::optional<MainDisplay>()> source) {
    deviceState_.mainDisplay = std::move(source);
}

void BridgeModel::setHostSleeping(bool sleeping) { lifecycle_.hostSleeping = sleeping; }

void BridgeModel::systemWillSleep() {
    if (lifecycle_.terminating) return;
    bool changed = false;
    deviceState_.sleepPolicy.modify([&](HostSleepPolicy& policy) { changed = policy.willSleep(); });
    if (!changed) return;
    setHostSleeping(true);
    filesWillSleep();
    sayGoodbye(LinkClosing::macAsleep);
    cableRoutesSleep(false);
    for (const auto& key : sessions_.network.keys()) {
        if (const auto session = sessions_.network[key]; session && *session) (*session)->requestStop(SessionCause::macAsleep);
    }
    status_.devices.modify([](std::vector<DeviceRow>& rows) {
        for (auto& row : rows) {
            row.enabled = false;
            row.connected = false;
            row.available = false;
            row.message = "Mac asleep \u00b7 reconnect after wake";
        }
    });
    // Both routes close with their channels; the saved account comes back on wake.
    shutdownAccount(false);
    shutdownLocal();
    status_.remoteMessage = std::string("Mac asleep. Remote access resumes after a fresh connection on wake.");
}

void BridgeModel::systemDidWake() {
    if (lifecycle_.terminating) return;
    std::optional<Uuid> generation;
    deviceState_.sleepPolicy.modify([&](HostSleepPolicy& policy) { generation = policy.didWake(); });
    if (!generation) return;
    setHostSleeping(false);
    cableRoutesWake(false);
    startLocalConnections();
    resumeAfterWake(false);
    if (deviceState_.sleepPolicy->accepts(*generation)) restoreAccountAfterWake();
    cableBaseEvent(std::nullopt, std::nullopt);
}

void BridgeModel::screensDidSleep() {
    if (lifecycle_.terminating || hostSleeping()) return;
    bool changed = false;
    deviceState_.sleepPolicy.modify([&](HostSleepPolicy& policy) { changed = policy.screensDidSleep(); });
    if (!changed) return;
    cableRoutesSleep(true);
    for (const auto& key : sessions_.network.keys()) {
        const auto session = sessions_.network[key];
        if (!session || !*session || (*session)->mode() == BridgeMode::remote) continue;
        (*session)->requestStop(SessionCause::macAsleep);
        update(key, [](DeviceRow& row) {
            row.enabled = false;
            row.connected = false;
            row.message = "Your Mac\u2019s screen went to sleep. Start again after it wakes.";
        });
    }
}

void BridgeModel::screensDidWake() {
    bool changed = false;
    deviceState_.sleepPolicy.modify([&](HostSleepPolicy& policy) { changed = policy.screensDidWake(); });
    if (!changed || hostSleeping()) return;
    cableRoutesWake(true);
    refreshBaseLink(BaseLinkTrigger::displayWake);
    resumeAfterWake(true);
}

void BridgeModel::screenParametersChanged() {
    const auto snapshot = channels_.current;
    for (const auto& [fingerprint, channel] : snapshot) sendMacDisplay(channel);
}

std::optional<double> BridgeModel::pointsPerInch(const MainDisplay& display) {
    const double width = display.widthPoints;
    const double millimetres = display.physicalWidthMillimetres;
    if (!std::isfinite(width) || !std::isfinite(millimetres) || millimetres <= 0 || width <= 0) return std::nullopt;
    const double value = width / (millimetres / 25.4);
    if (!std::isfinite(value) || value > 1e9) return std::nullopt;
    return std::round(value * 10) / 10;
}

std::optional<double> BridgeModel::mainDisplayPointsPerInch() const {
    if (!deviceState_.mainDisplay) return std::nullopt;
    const auto display = deviceState_.mainDisplay();
    if (!display) return std::nullopt;
    return pointsPerInch(*display);
}

void BridgeModel::sendMacDisplay(const ChannelPtr& channel) {
    const std::string fp = channel->fingerprint();
    if (!displayScaleCompatible(fp)) return;
    const auto ppi = mainDisplayPointsPerInch();
    if (!ppi) return;
    const auto sent = deviceState_.sentMacPointsPerInch.find(fp);
    if (sent != deviceState_.sentMacPointsPerInch.end() && sent->second == *ppi) return;
    deviceState_.sentMacPointsPerInch[fp] = *ppi;
    channel->send({{"type", "mac-display"}, {"version", 1}, {"pointsPerInch", *ppi}});
}

void BridgeModel::publishCameraRoster() {
    const auto entries = cameraRosterEntries();
    const double now = wallNow();
    auto& state = deviceState_;
    if (entries == state.cameraRosterLast && now - state.cameraRosterWrittenAt < 5) return;
    if (entries != state.cameraRosterLast) {
        std::string listed;
        for (const auto& entry : entries) {
            if (!listed.empty()) listed += ", ";
            listed += entry.name + " " + entry.key.substr(0, 8);
        }
        record("camera", "cameras listed for camera apps: " + listed);
    }
    const bool delivered = deliverCameraRoster(entries);
    if (!delivered && state.cameraRosterSendLogged != true) {
        record("camera",
               "camera list not delivered to the camera extension yet (no Tandril camera listed, or an older extension)");
    }
    state.cameraRosterSendLogged = !delivered;
    state.cameraRosterLast = entries;
    state.cameraRosterWrittenAt = delivered ? now : 0;
}

// ---- What other layers do here; each leaves one line until it joins the model ----

void BridgeModel::resumeAfterWake(bool displayOnly) {
    if (!displayOnly) announceBack(MacBackTrigger::wake);
    linkEvent(displayOnly ? LinkEvent::screensWoke : LinkEvent::macWoke);
}

void BridgeModel::restoreAccountAfterWake() { restoreSavedAccount(); }

bool BridgeModel::displayScaleCompatible(const std::string& fingerprint) {
    // Only a manifest the phone sent on this connection counts.
    const auto& peers = compatibility_.peerCompatibility.get();
    const auto found = peers.find(fingerprint);
    return found != peers.end() && flowFeature(AppCompatibility::Feature::macDisplayScale, found->second);
}

}  // namespace tandril
