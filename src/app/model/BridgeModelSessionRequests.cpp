// What the phone asks and reports about sessions: session requests with their one-shot answer,
// cable Mirror and Duzu sound status, the status of a Wi-Fi mode session, and the Mac-back
// registration and announcements.
#include <algorithm>

#include "app/beacon/MacBackWire.h"
#include "app/display/ExternalDisplaySafetyPolicy.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "app/model/BridgeModel.h"
#include "app/orchestration/mac-back/MacBackBeacons.h"
#include "app/roster/AndroidWait.h"
#include "pairing/LocalPairingController.h"
#include "platform/common/JsonFields.h"
#include "platform/common/UnicodeCategories.h"
#include "platform/common/Utf8.h"

namespace tandril {

namespace {

using Gate = ExternalDisplaySafetyPolicy;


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

// A request from more than a minute ahead of the Mac's clock (after the phone's own offset) is
// not trusted either: a stamp in the future would never age out.
constexpr std::int64_t requestFutureSkewMillis = 60000;

}  // namespace

void BridgeModel::receiveRequest(const ChannelPtr& channel, const nlohmann::json& value) {
    const auto request = SessionRequestPolicy::decodeRequest(value);
    if (!request) return;
    if (request->sentAt) {
        std::optional<std::int64_t> offset;
        if (const auto clock = channels_.outcomeClocks.find(channel->id()); clock != channels_.outcomeClocks.end())
            offset = clock->second;
        const auto now = static_cast<std::int64_t>(wallNow() * 1000.0);
        const auto age = SessionOutcomeWire::requestAge(*request->sentAt, now, offset);
        if (SessionOutcomeWire::stale(*request->sentAt, now, offset) || age < -requestFutureSkewMillis) {
            record("one-session", "ignored stale request route=link");
            return;
        }
    }
    if (!admitAndroidRequest(SessionRequestPolicy::tap(request->requestId), std::nullopt, "link")) return;
    receiveSessionRequest(channel, request->requestId, request->mode);
}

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

BridgeModel::Reply BridgeModel::linkReply(const ChannelPtr& channel, const std::string& requestId,
                                          AndroidSessionMode mode) {
    auto answered = std::make_shared<bool>(false);
    std::weak_ptr<ControlChannel> weak = channel;
    const bool typed = readsOutcomes(channel);
    return [answered, weak, requestId, mode, typed](SessionCause cause) {
        if (*answered) return;
        *answered = true;
        AppDiagnostics::record("session-request", "answered " + std::string(tandril::wire(mode)) + ": " +
                                                      std::string(cause.rawValue()));
        if (auto held = weak.lock())
            held->send(SessionOutcomeWire::requestError(requestId, std::nullopt, cause, title(mode), typed));
    };
}

void BridgeModel::receiveSessionRequest(const ChannelPtr& channel, const std::string& requestId,
                                        AndroidSessionMode mode) {
    auto reply = linkReply(channel, requestId, mode);
    Gate::attempt(
        mode == AndroidSessionMode::externalDisplay, Gate::Operation::androidRequest,
        [&](const std::string&) { reply(SessionCause::displayUnavailable); },
        [&] { receiveSessionRequestAdmitted(channel, requestId, mode, reply); });
}

void BridgeModel::receiveSessionRequestAdmitted(const ChannelPtr& channel, const std::string&,
                                                AndroidSessionMode mode, const Reply& reply) {
    const std::string w(tandril::wire(mode));
    const std::string fp = channel->fingerprint();
    const BridgeMode target = bridgeMode(mode);
    record("session-request", "control link asks " + w);
    const auto* row = findDeviceRow(status_.devices.get(), fp);
    const bool sleeping = lifecycle_.hostSleeping || displaySleeping();
    const auto ownCable = [&]() -> std::optional<std::string> {
        for (const auto& c : usbDevices())
            if (c.present && cableOwner(c.id) == fp) return c.id;
        return std::nullopt;
    };
    if (row && row->available && !sleeping) {
        std::optional<std::string> running;
        if (const auto session = sessions_.network[fp]) {
            if ((*session)->mode() != BridgeMode::remote) running = fp;
        } else if (const auto id = ownCable()) {
            if (const auto cable = sessions_.cable[*id]; cable && (*cable)->mode() != BridgeMode::remote)
                running = "usb:" + *id;
        }
        if (running) {
            record("session-request", ModeSwitcher::routeKind(*running) + " mode running; switch to " + w);
            activateMode(*running, target, "android", reply);
            return;
        }
    }
    const bool available = row && row->available;
    const bool busy = sessions_.network[fp].has_value();
    const bool screen = screenRecordingAllowed(mode == AndroidSessionMode::externalDisplay);
    if (const auto key = SessionRequestPolicy::refusalKey(mode, sleeping, available, busy, screen, true)) {
        record("session-request", "refused " + w + ": " + *key);
        refuseStart(fp, target, SessionCause::fromRefusalKey(*key), reply);
        return;
    }
    bool remoteElsewhere = false;
    for (const auto& [key, session] : sessions_.network)
        if (key != fp && session->mode() == BridgeMode::remote) remoteElsewhere = true;
    for (const auto& [id, session] : sessions_.cable)
        if (session->mode() == BridgeMode::remote && cableOwner(id) != fp) remoteElsewhere = true;
    if (mode == AndroidSessionMode::flow && remoteElsewhere) {
        record("session-request", "refused " + w + ": remote elsewhere");
        refuseStart(fp, BridgeMode::flow, SessionCause::remoteElsewhere, reply);
        return;
    }
    setModePaused(false, fp, "android");
    const auto candidate = ownCable();
    const bool viaCable = channels_.cableLinks.count(channel->id()) > 0;
    const bool cableFree = candidate && !sessions_.cable[*candidate] && !usbStatus(*candidate).stopping;
    if (cableFree) {
        setModePaused(false, "usb:" + *candidate, "android");
        const bool useCable = mode == AndroidSessionMode::mirror ? viaCable : true;
        if (useCable) {
            record("usb-request", "start " + w + " via control link");
            selectUSB(*candidate, target);
            if (usbStatus(*candidate).mode == target) enableUSB(*candidate, true, reply);
            else reply(SessionCause::macHelperFailed);
            return;
        }
    }
    const std::string reason = !candidate ? "no cable" : !cableFree ? "cable still stopping" : "Mirror goes over Wi-Fi";
    record("session-request", "start " + w + " over wifi (" + reason + ")");
    select(fp, target);
    enable(fp, true, reply);
    if (!sessions_.network[fp]) {
        record("session-request", "answered " + w + ": not started over wifi");
        reply(SessionCause::macHelperFailed);
    }
}

// ---- Status reports ----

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
