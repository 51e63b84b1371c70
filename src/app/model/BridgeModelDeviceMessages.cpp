// Device messages the dispatcher handles in place: identity links, device information, session
// requests, Remote Mac stops and status reports; the identity link requests; the route groups.
#include "app/model/BridgeModel.h"

#include <algorithm>
#include <cmath>

#include "app/main/diagnostics/AppDiagnostics.h"
#include "app/roster/AndroidModelCatalog.h"
#include "app/roster/AndroidReportText.h"
#include "app/roster/AndroidWait.h"
#include "app/roster/IdentityLinkRequests.h"
#include "app/roster/RouteGroups.h"
#include "app/sessions/DeviceSession.h"
#include "app/sessions/ModeSwitcher.h"
#include "app/sessions/SessionOutcome.h"
#include "app/sessions/SessionRequestPolicy.h"
#include "control-link/DeviceIdentityLink.h"
#include "pairing/LocalPairingController.h"
#include "platform/defaults/UserDefaults.h"
#include "trusted-store/DeviceIdentity.h"

namespace tandril {

namespace {

using Json = nlohmann::json;

const Json* member(const Json& value, const char* key) {
    const auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

std::optional<std::string> stringMember(const Json& value, const char* key) {
    const auto* found = member(value, key);
    if (!found || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// A phone's report text as handlers and logs get it.
std::string cleanReportText(const Json& value) {
    const auto text = stringMember(value, "message");
    return text ? androidReportText(*text) : std::string();
}

}  // namespace

void BridgeModel::requestMissingIdentityLinks() {
    IdentityLinkRequests::Inputs inputs;
    inputs.localEpoch = local_.epoch;
    inputs.accountEpoch = account_.epoch;
    if (const auto& pairing = local_.pairing.get()) inputs.allowed = pairing->allowedFingerprints();
    for (const auto& [fingerprint, name] : account_.deviceNames) inputs.accountDevices.insert(fingerprint);
    inputs.verifiedLocalLinks = identities_.remembered->localToAccount();
    inputs.capableChannels = channels_.identityLinkCapable;
    std::map<std::string, ChannelPtr> byFingerprint;
    for (const auto& [fingerprint, channel] : channels_.current) {
        const auto epoch = channels_.epochs.find(channel->id());
        inputs.channels.push_back({fingerprint, channel->id(),
                                   epoch != channels_.epochs.end() ? std::optional<Uuid>(epoch->second) : std::nullopt,
                                   channel->writeSnapshot().stopped});
        byFingerprint[fingerprint] = channel;
    }
    for (const auto& fingerprint : IdentityLinkRequests::targets(inputs)) {
        byFingerprint.at(fingerprint)->send(DeviceIdentityLink::request());
    }
}

void BridgeModel::receiveIdentityLink(const ChannelPtr& channel, const Json& value) {
    const auto registered = [&] {
        std::set<std::string> keys;
        for (const auto& [fingerprint, name] : account_.deviceNames) keys.insert(fingerprint);
        return keys;
    };
    const auto trusted = [&] {
        const auto& pairing = local_.pairing.get();
        return pairing ? pairing->allowedFingerprints() : std::set<std::string>{};
    };
    const auto linked = DeviceIdentityLink::verify(value, channel->fingerprint(), registered(), trusted());
    if (!linked) return;
    if (identities_.remembered->rememberAccountLink(linked->local, linked->account, trusted(), registered())) {
        // The device list groups the two identities from now on.
        status_.devices.modify([](std::vector<DeviceRow>&) {});
    }
}

void BridgeModel::receiveDeviceInfo(const ChannelPtr& channel, const std::string& name, const Json& value) {
    const std::string fp = channel->fingerprint();

    std::optional<std::string> phoneKey = stringMember(value, "deviceKey");
    if (phoneKey && !DeviceIdentity::isKey(*phoneKey)) phoneKey.reset();
    if (phoneKey) {
        if (const auto macKey = deviceKey(fp)) {
            channel->send({{"type", "mac-device-info"}, {"version", 1}, {"deviceKey", *macKey}});
        }
    }

    if (const auto* host = member(value, "usbHost"); host && host->is_object()) {
        const auto connected = host->find("connected");
        if (connected != host->end() && connected->is_boolean()) {
            // The phone's number is clamped as a double before anything is done with it.
            double ago = 0;
            if (const auto found = host->find("agoMs"); found != host->end() && found->is_number()) {
                ago = found->get<double>();
                if (!std::isfinite(ago)) ago = 0;
            }
            ago = std::clamp(ago, 0.0, 86400000.0);
            const bool now = connected->get<bool>();
            const auto& reports = deviceState_.usbHostReports.get();
            const auto previous = reports.find(fp);
            const bool wasConnected = previous != reports.end() && previous->second.connected;
            const auto since = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                   std::chrono::duration<double>(wallNow()))) -
                               std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                   std::chrono::duration<double, std::milli>(ago));
            deviceState_.usbHostReports.modify(
                [&](auto& all) { all.insert_or_assign(fp, DeviceRouteGrouping::USBHostReport{now, since}); });
            if (now && !wasConnected) cableBaseEvent(std::nullopt, fp);
        }
    }

    rememberCableFlowFeatures(fp);

    std::optional<std::string> ownName = stringMember(value, "deviceName");
    if (ownName && ownName->size() > maximumDeviceNameBytes) ownName.reset();
    if (const auto pairing = local_.pairing.get()) {
        pairing->updateDevice(fp, name, phoneKey, ownName, identities_.remembered->cableSuccessor());
        std::set<std::string> connected;
        for (const auto& [fingerprint, held] : channels_.current) connected.insert(fingerprint);
        pairing->considerSameDevice(fp, connected, AndroidModelCatalog::displayName(name));
    }
    reconcileDeviceRows();

    BridgeMode mode = BridgeMode::flow;
    for (const auto& row : status_.devices.get()) {
        if (row.id == fp) {
            mode = row.mode;
            break;
        }
    }
    const auto cause = SessionOutcomeWire::backgroundCause(value);
    const auto outcome = sessions_.owner.outcome(fp);
    if (!cause) {
        if (outcome && SessionOutcomeWire::backgroundCauses().count(outcome->cause())) sessions_.owner.dismissOutcome(fp);
        return;
    }
    if ((!outcome || outcome->cause() != *cause) && !sessions_.owner.reservation(fp)) refuseBackgroundStart(fp, mode, *cause);
}

void BridgeModel::receiveSessionRequest(const ChannelPtr& channel, const Json& value) {
    const auto request = SessionRequestPolicy::decodeRequest(value);
    if (!request) return;
    if (request->sentAt) {
        std::optional<std::int64_t> offset;
        if (const auto found = channels_.outcomeClocks.find(channel->id()); found != channels_.outcomeClocks.end())
            offset = found->second;
        if (SessionOutcomeWire::stale(*request->sentAt, SessionOutcomeWire::wallClockMillis(), offset)) {
            record("one-session", "ignored stale request route=link");
            return;
        }
    }
    admitSessionRequest(channel, request->requestId, static_cast<int>(bridgeMode(request->mode)),
                        SessionRequestPolicy::tap(request->requestId));
}

void BridgeModel::receiveRemoteStop(const ChannelPtr& channel) {
    const auto session = sessions_.network[channel->fingerprint()];
    if (session && *session && (*session)->mode() == BridgeMode::remote) disable(channel->fingerprint());
}

bool BridgeModel::receiveCableModeStatus(const ChannelPtr& channel, const Json& value) {
    const auto state = stringMember(value, "state");
    if (!state) return false;
    const std::string text = cleanReportText(value);
    const auto cause = SessionOutcomeWire::statusCause(value);
    const bool printable = state->size() <= 32 && std::all_of(state->begin(), state->end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
    record("usb", "cable-mode-status state=" + (printable ? *state : std::string("?")) + " from device=" +
                      channel->fingerprint().substr(0, 8) + ": cable sessions are not part of this build" +
                      (cause ? std::string(" cause=") + std::string(cause->rawValue()) : std::string()) +
                      (text.empty() ? "" : " (with text)"));
    return true;
}

void BridgeModel::receiveStatus(const ChannelPtr& channel, const Json& value) {
    const std::string fp = channel->fingerprint();
    const auto sessionID = stringMember(value, "sessionId");
    const auto state = stringMember(value, "state");
    if (!sessionID || !state) return;
    // No Duzu sound lane runs over Wi-Fi in this build, so every status is about the mode session.
    const auto found = sessions_.network[fp];
    if (!found || !*found || (*found)->id() != *sessionID) return;
    const std::shared_ptr<DeviceSession> session = *found;
    const std::string text = cleanReportText(value);
    const auto cause = SessionOutcomeWire::statusCause(value);
    if (*state == "error" || *state == "stopped") {
        const bool asked = false;  // the phone's hand-over requests come with the mode switcher's wiring
        if (!ModeSwitcher::androidStatusEndsRoute(*state, session->endedOnRequest(), asked)) {
            record("mode-switch", (asked ? "android ended the session it leaves for the cable state="
                                         : "android confirmed stop state=") +
                                      *state + " route=wifi");
            return;
        }
        const SessionCause ended = cause.value_or(*state == "stopped" ? SessionCause::stoppedOnAndroid : SessionCause::peerEnded);
        record("mode-switch", "android ended " + std::string(title(session->mode())) + " state=" + *state + " cause=" +
                                  std::string(ended.rawValue()) + " route=wifi");
        session->peerEnded(ended);
        disable(fp, ended);
        update(fp, [](DeviceRow& row) {
            row.message = "Ready";
            row.awaitingAndroid.reset();
        });
        return;
    }
    if (*state == "needs-consent" || *state == "starting" || *state == "connected") {
        if (const auto token = sessions_.network.token(fp)) {
            sessions_.owner.androidWaits(*token, *state == "needs-consent", environment_.control.now());
            scheduleStartWatchdog();
        }
        update(fp, [&](DeviceRow& row) {
            AndroidWaitLine line(row.message, row.awaitingAndroid, row.awaitingCause);
            line.status(*state, text, cause);
            row.message = line.message;
            row.awaitingAndroid = line.awaiting;
            row.awaitingCause = line.cause;
        });
    }
}

std::vector<DeviceRouteGroup> BridgeModel::routeGroups() const {
    RouteGroups::Inputs inputs;
    // No cable control route or cable candidate exists in this build: cables come only from memory.
    inputs.rememberedUSBToLocal = identities_.remembered->usbToLocal();
    for (const auto& row : status_.devices.get()) inputs.rows.push_back({row.id, row.locallyPaired});
    inputs.verifiedLocalLinks = identities_.remembered->localToAccount();
    return RouteGroups::make(inputs);
}

std::vector<PhysicalDevice> BridgeModel::physicalDevices() const {
    PhysicalDevices::Inputs inputs;
    inputs.routeGroups = routeGroups();
    inputs.usbHostReports = deviceState_.usbHostReports.get();
    for (const auto& row : status_.devices.get()) inputs.rows.push_back({row.id, row.name, row.displayName(), row.locallyPaired});
    inputs.usbDisplayName = [](const std::string&) { return std::string("Android phone"); };
    return PhysicalDevices::make(inputs, std::chrono::system_clock::now());
}

void BridgeModel::forgetFlowFeatures(const std::string& fingerprint) {
    // The kept manifest and the per-feature device lists live in the defaults; a list is written
    // back only when it held this device.
    static const std::vector<std::string> flowFeatures{
        "flow-composition",   "flow-clipboard",    "flow-copy-selection",   "flow-sensitive-fields", "flow-device-edges",
        "flow-scroll-points", "flow-typing-continues", "sound-lane",        "cable-base-link",       "display-replaces-ended"};
    auto& store = defaults();
    store.remove("peer-manifest." + fingerprint);
    for (const auto& feature : flowFeatures) {
        const std::string key = feature + "-verified";
        const auto stored = store.object(key);
        if (!stored || !stored->is_array()) continue;
        std::set<std::string> kept;
        for (const auto& item : *stored) {
            if (item.is_string()) kept.insert(item.get<std::string>());
        }
        if (!kept.erase(fingerprint)) continue;
        store.setObject(key, nlohmann::json(std::vector<std::string>(kept.begin(), kept.end())));
    }
}

// ---- What other layers do here; each leaves one line until it joins the model ----

void BridgeModel::admitSessionRequest(const ChannelPtr& channel, const std::string&, int mode,
                                      const std::optional<std::string>&) {
    record("one-session", "request mode=" + std::to_string(mode) + " from device=" + channel->fingerprint().substr(0, 8) +
                              ": session admission is not part of this build");
}

void BridgeModel::refuseBackgroundStart(const std::string& fingerprint, BridgeMode, SessionCause cause) {
    record("one-session", "background cause " + std::string(cause.rawValue()) + " from device=" + fingerprint.substr(0, 8) +
                              ": session outcomes are not part of this build");
}

void BridgeModel::rememberCableFlowFeatures(const std::string& fingerprint) {
    record("compatibility", "cable Duzu features of device=" + fingerprint.substr(0, 8) +
                                " not remembered: cable features are not part of this build");
}

void BridgeModel::cableBaseEvent(const std::optional<std::string>&, const std::optional<std::string>& peer) {
    record("usb", "cable base event" + (peer ? " device=" + peer->substr(0, 8) : std::string()) +
                      ": cable base links are not part of this build");
}

void BridgeModel::scheduleStartWatchdog() {
    record("one-session", "start watchdog: session starts are not part of this build");
}

}  // namespace tandril
