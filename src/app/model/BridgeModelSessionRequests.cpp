// What the phone asks and reports about sessions: the session requests' area and its services,
// cable Mirror and Duzu sound status, the status of a Wi-Fi mode session, and the Mac-back
// beacons' area with its services.
#include "app/beacon/MacBackWire.h"
#include "app/model/BridgeModel.h"
#include "app/orchestration/mac-back/MacBackBeacons.h"
#include "app/orchestration/session-requests/PhoneSessionRequests.h"
#include "app/roster/AndroidWait.h"
#include "pairing/LocalPairingController.h"
#include "platform/common/JsonFields.h"
#include "platform/common/UnicodeCategories.h"
#include "platform/common/Utf8.h"

namespace tandril {

namespace {

// Phone text for display: every control character removed, at most 180 scalars kept.
std::string filteredText(const nlohmann::json& value, const char* key) {
    const std::string* found = jsonString(value, key);
    if (!found) return {};
    std::u32string kept;
    for (const char32_t c : decodeUtf8Replacing(*found)) {
        if (isControlCharacter(c)) continue;
        kept.push_back(c);
        if (kept.size() == 180) break;
    }
    return encodeUtf8(kept);
}

}  // namespace

// ---- Session requests: the area (app/orchestration/session-requests) and the calls forwarded to it ----

std::unique_ptr<PhoneSessionRequests> BridgeModel::makeSessionRequests() {
    PhoneSessionRequests::Services services{environment_.main};
    // The area lives inside the model and goes with it, so its services may hold the model plainly.
    services.wallNow = [this] { return wallNow(); };
    services.admit = [this](const std::optional<std::string>& tap) {
        return admitAndroidRequest(tap, std::nullopt, "link");
    };
    services.available = [this](const std::string& fingerprint) {
        const auto* row = findDeviceRow(status_.devices.get(), fingerprint);
        return row && row->available;
    };
    services.sleeping = [this] { return lifecycle_.hostSleeping || displaySleeping(); };
    services.running = [this] {
        std::map<std::string, BridgeMode> running;
        for (const auto& [fingerprint, session] : sessions_.network) running[fingerprint] = session->mode();
        for (const auto& [id, session] : sessions_.cable) running["usb:" + id] = session->mode();
        return running;
    };
    services.presentCables = [this] {
        std::vector<std::string> ids;
        for (const auto& cable : usbDevices())
            if (cable.present) ids.push_back(cable.id);
        return ids;
    };
    services.cableOwner = [this](const std::string& usbID) { return cableOwner(usbID); };
    services.cableStopping = [this](const std::string& usbID) { return usbStatus(usbID).stopping; };
    services.screenAllowed = [this](bool ask) { return screenRecordingAllowed(ask); };
    services.activate = [this](const std::string& route, BridgeMode mode, const Reply& reply) {
        activateMode(route, mode, "android", reply);
    };
    services.refuse = [this](const std::string& route, BridgeMode mode, SessionCause cause, const Reply& reply) {
        refuseStart(route, mode, cause, reply);
    };
    services.unpause = [this](const std::string& route) { setModePaused(false, route, "android"); };
    services.selectCable = [this](const std::string& usbID, BridgeMode mode) {
        selectUSB(usbID, mode);
        return usbStatus(usbID).mode == mode;
    };
    services.enableCable = [this](const std::string& usbID, const Reply& reply) { enableUSB(usbID, true, reply); };
    services.selectNetwork = [this](const std::string& fingerprint, BridgeMode mode) { select(fingerprint, mode); };
    services.enableNetwork = [this](const std::string& fingerprint, const Reply& reply) {
        enable(fingerprint, true, reply);
    };
    services.record = [this](const std::string& category, const std::string& message) { record(category, message); };
    return std::make_unique<PhoneSessionRequests>(std::move(services));
}

void BridgeModel::receiveRequest(const ChannelPtr& channel, const nlohmann::json& value) {
    PhoneSessionRequests::Link link;
    link.fingerprint = channel->fingerprint();
    link.overCable = channels_.cableLinks.count(channel->id()) > 0;
    if (const auto clock = channels_.outcomeClocks.find(channel->id()); clock != channels_.outcomeClocks.end())
        link.clockOffset = clock->second;
    std::weak_ptr<ControlChannel> weak = channel;
    link.send = [weak](const nlohmann::json& message) {
        if (auto held = weak.lock()) held->send(message);
    };
    sessionRequests_->receive(link, value);
}

// ---- Status reports ----

void BridgeModel::receiveStatus(const ChannelPtr& channel, const nlohmann::json& value, bool cable) {
    const std::string state = value["state"].get<std::string>();
    const std::string text = filteredText(value, "message");
    const std::string fp = channel->fingerprint();
    if (cable) {
        std::optional<std::int64_t> mode;
        if (const auto m = value.find("mode"); m != value.end()) mode = sessionjson::int64(*m);
        return receiveCableModeStatus(fp, mode, state, text, SessionOutcomeWire::statusCause(value));
    }
    const auto& sessionId = value["sessionId"];
    const auto sound = orchestration_.wifiFlowSound.find(fp);
    if (sound != orchestration_.wifiFlowSound.end() && sessionId.is_string() && sessionId == sound->second->id())
        return receiveWifiFlowSoundStatus(fp, state, text);
    const auto session = sessions_.network[fp];
    if (session && sessionId.is_string() && sessionId == (*session)->id()) wifiSessionStatus(channel, value, state, text);
}

void BridgeModel::receiveCableModeStatus(const std::string& id, std::optional<std::int64_t> mode,
                                         const std::string& state, const std::string& text,
                                         std::optional<SessionCause> cause) {
    if (mode != 1) return;
    std::shared_ptr<ModeSession> session;
    for (const auto& c : usbDevices()) {
        const auto running = sessions_.cable[c.id];
        if (running && (*running)->mode() == BridgeMode::mirror && cableOwner(c.id) == id) {
            session = *running;
            break;
        }
    }
    if (!session) return;
    if (state == "needs-consent") {
        record("usb-request", "android waits for screen-sharing approval");
        if (session->onState) session->onState(text.empty() ? "Allow screen sharing on Android to start Mirror." : text, false);
    } else if (state == "error" || state == "stopped") {
        const SessionCause ended = cause.value_or(SessionCause::consentDeclined);
        record("usb-request", "android ended Mirror consent cause=" + std::string(ended.rawValue()));
        session->peerEnded(ended);
    }
}

void BridgeModel::receiveWifiFlowSoundStatus(const std::string& id, const std::string& state, const std::string& text) {
    if (!orchestration_.wifiFlowSound.count(id)) return;
    record("flow", "wifi sound " + state);
    if (state == "error" || state == "stopped") {
        const auto reason = state == "error" ? CompanionEnd::Reason::androidError : CompanionEnd::Reason::androidStopped;
        const auto duzu = sessions_.network[id];
        const bool hostRunning = duzu && (*duzu)->mode() == BridgeMode::flow && !(*duzu)->ending();
        if (const auto notice = CompanionEnd::flowSoundNotice(reason, hostRunning, text))
            orchestration_.flowSoundNotice.modify([&](auto& notices) { notices[id] = *notice; });
        stopWifiFlowSound(id, reason);
        return;
    }
    update(id, [&](DeviceRow& row) {
        if (state == "needs-consent")
            row.awaitingAndroid = text.empty() ? "Allow screen sharing on your phone to hear it on your Mac." : text;
        else row.awaitingAndroid.reset();
    });
}

void BridgeModel::wifiSessionStatus(const ChannelPtr& channel, const nlohmann::json& value, const std::string& state,
                                    const std::string& text) {
    const std::string fp = channel->fingerprint();
    const auto session = sessions_.network[fp];
    if (!session) return;
    if (state == "stopped" || state == "error") {
        if (!ModeSwitcher::androidStatusEndsRoute(state, (*session)->stopRequested(),
                                                  orchestration_.modeSwitch->phoneAskedHandOver(fp)))
            return;
        (*session)->peerEnded(SessionOutcomeWire::statusCause(value).value_or(SessionCause::peerEnded));
        disable(fp, SessionCause::peerEnded);
        update(fp, [](DeviceRow& row) {
            row.message = "Ready";
            row.awaitingAndroid.reset();
        });
        return;
    }
    if (state != "needs-consent" && state != "starting" && state != "connected") return;
    const auto cause = SessionOutcomeWire::statusCause(value);
    update(fp, [&](DeviceRow& row) {
        AndroidWaitLine line(row.message, row.awaitingAndroid, row.awaitingCause);
        line.status(state, text, cause);
        row.message = line.message;
        row.awaitingAndroid = line.awaiting;
        row.awaitingCause = line.cause;
    });
}

// ---- Mac-back beacons: the area (app/orchestration/mac-back) and the calls forwarded to it ----

std::unique_ptr<MacBackBeacons> BridgeModel::makeMacBack() {
    MacBackBeacons::Services services{environment_.main, *environment_.defaults};
    // The area lives inside the model and goes with it, so its services may hold the model plainly.
    services.held = [this] { return lifecycle_.terminating || lifecycle_.hostSleeping; };
    services.pairing = [this]() -> std::optional<MacBackBeacons::Pairing> {
        const auto& pairing = local_.pairing.get();
        if (!pairing) return std::nullopt;
        return MacBackBeacons::Pairing{pairing->macFingerprint(), pairing->allowedFingerprints()};
    };
    services.linked = [this] {
        std::set<std::string> linked;
        for (const auto& [key, channel] : channels_.current) linked.insert(key);
        return linked;
    };
    services.wallNow = [this] { return wallNow(); };
    services.record = [this](const std::string& category, const std::string& message) { record(category, message); };
    return std::make_unique<MacBackBeacons>(std::move(services));
}

void BridgeModel::forgetMacBack(const std::string& fingerprint) { macBackArea_->forget(fingerprint); }

void BridgeModel::listenMacBack(const ChannelPtr& channel, std::int64_t port) {
    const auto host = channel->peerHost();
    if (!host) return;
    if (const auto key = macBackArea_->listen(channel->fingerprint(), *host, port))
        channel->send(MacBackWire::keyMessage(*key));
}

void BridgeModel::announceBack(MacBackTrigger trigger) { macBackArea_->announce(trigger); }

Bytes BridgeModel::macBackKey() { return MacBackBeacons::freshKey(); }

}  // namespace tandril
