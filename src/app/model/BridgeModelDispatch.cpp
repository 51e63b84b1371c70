// The dispatcher of JSON control messages: admission, then one ordered chain of type tests.
#include "app/model/BridgeModel.h"
#include "app/local-link/LocalRoute.h"
#include "app/account-route/AccountRoute.h"
#include "app/mic/PhoneMicArea.h"
#include "app/devices/Devices.h"
#include "app/link/ControlChannels.h"
#include "app/device-permissions/DevicePermissions.h"
#include "app/device-files/DeviceFiles.h"
#include "app/peer-compatibility/PeerCompatibility.h"
#include "app/orchestration/mode-resume/ModeResume.h"
#include "app/orchestration/display-modes/DisplayModes.h"
#include "app/orchestration/session-starts/SessionStarts.h"

#include <chrono>
#include <cmath>

#include "app/diagnostics/AppDiagnostics.h"
#include "app/sessions/ModeResumeCopy.h"
#include "app/sessions/SessionOutcome.h"
#include "app/sessions/SessionRequestPolicy.h"
#include "platform/common/Utf8.h"

namespace tandril {

namespace {

using Json = nlohmann::json;

std::optional<std::string> typeOf(const Json& value) {
    const auto found = value.find("type");
    if (found == value.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}


// "the number N": any number equal to N that is not a boolean.
bool isNumber(const Json& value, const char* key, double n) {
    const auto found = value.find(key);
    return found != value.end() && found->is_number() && found->get<double>() == n;
}

// "the integer N": a value that converts exactly to a signed integer equal to N.
bool isInteger(const Json& value, const char* key, std::int64_t n) {
    const auto found = value.find(key);
    if (found == value.end() || !found->is_number()) return false;
    if (found->is_number_integer()) return found->get<std::int64_t>() == n;
    if (found->is_number_unsigned()) return n >= 0 && found->get<std::uint64_t>() == static_cast<std::uint64_t>(n);
    const double d = found->get<double>();
    return d == static_cast<double>(n);
}

bool isSomeInteger(const Json& value, const char* key) {
    const auto found = value.find(key);
    if (found == value.end() || !found->is_number()) return false;
    if (found->is_number_integer() || found->is_number_unsigned()) return true;
    const double d = found->get<double>();
    return std::isfinite(d) && std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18;
}

bool hasString(const Json& value, const char* key) {
    const auto found = value.find(key);
    return found != value.end() && found->is_string();
}

std::int64_t wallMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void BridgeModel::receive(const ChannelPtr& channel, const Json& value, const Uuid& epoch) {
    if (!channelsArea_->isCurrent(channel, epoch)) return;
    const std::string fp = channel->fingerprint();
    if (!value.is_object()) return;
    const auto type = typeOf(value);
    const std::string id = channel->id();

    // Compatibility manifests first, then link goodbyes and their capabilities.
    if (type == "app-compatibility-capabilities") return compatibilityArea_->receiveCompatibility(channel, value);
    if (LinkClosingWire::isCapabilities(value)) {
        channelsArea_->goodbyeCapable(id);
        return;
    }
    // The Mac-back beacon, resume capabilities and cancels, goodbyes.
    if (type == "mac-back-listen") {
        if (!isSomeInteger(value, "port") || !channel->peerHost()) return;
        const double port = value["port"].get<double>();
        return listenMacBack(channel, port >= 0 && port <= 65535 ? static_cast<std::int64_t>(port) : -1);
    }
    if (type == "mode-resume-capabilities") {
        channelsArea_->state().resumeCapable.insert(id);
        channel->send(ModeResumeWire::capabilitiesMessage());
        return;
    }
    if (type == "mode-resume-cancel") return modeResume_->stop(sessionDeviceKey(fp), "android", false);
    if (type == "link-closing") {
        if (const auto reason = LinkClosingWire::decode(value)) {
            record("link", "phone goodbye " + std::string(LinkClosingWire::rawValue(*reason)));
            phoneGoodbye(channel, *reason);
        }
        return;
    }
    // Identity links and device reports.
    if (type == "device-identity-link-capabilities") {
        return devices_->receiveIdentityLinkCapabilities(channel, value);
    }
    if (type == "device-identity-link") return devices_->receiveIdentityLink(channel, value);
    if (type == "device-info") {
        if (epoch != localArea_->state().epoch || !isInteger(value, "version", 1) || !hasString(value, "name")) return;
        const std::string name = value["name"].get<std::string>();
        if (name.size() > DeviceRow::maximumNameBytes) return;
        return devices_->receiveDeviceInfo(channel, name, value);
    }
    // Permissions, Duzu chat, answers that need none, the display's reconnect, microphone, clipboard.
    if (type == "device-permissions") return permissions_->receive(value, channel);
    if (type == "flow-chat-compat") return notYetRouted(channel, *type, "Duzu chat compatibility");
    if (type == "open-permission-result" || type == "usb-control-ready") return;
    if (type == "display-reconnect") return displayModesArea_->receiveDisplayReconnect(fp);
    if (type && type->starts_with("mic-")) return mic_->receive(channel, channel->fingerprint(), *type, value);
    if (type && type->starts_with("clipboard-")) return receiveClipboard(channel, value, epoch);
    // The files browser, then single-file transfers.
    if (type == "file-manager-capabilities" || type == "file-manager-response") return filesArea_->receive(channel, *type, value);
    if (type && type->starts_with("files-")) return filesArea_->receive(channel, *type, value);
    // Session request and outcome capabilities.
    if (SessionRequestPolicy::isCapabilities(value)) {
        channel->send(SessionRequestPolicy::capabilities());
        return;
    }
    if (type == "session-outcome-capabilities" && value.size() == 3 && isNumber(value, "version", 1) &&
        value.contains("now") && value["now"].is_number()) {
        const double phone = value["now"].get<double>();
        const std::int64_t mac = wallMillis();
        // The phone's clock is outside input: an offset that does not fit is not kept.
        if (std::isfinite(phone) && std::fabs(phone) < 9.0e15) {
            channelsArea_->state().outcomeClocks[id] = mac - static_cast<std::int64_t>(phone);
        }
        channel->send(SessionOutcomeWire::capabilities(mac));
        return;
    }
    // Session requests, Remote Mac, cable and Wi-Fi status reports.
    if (type == "session-request") return receiveRequest(channel, value);
    if (type == "remote-start") {
        if (epoch != accountArea_->state().epoch) {
            channel->send({{"type", "remote-error"},
                           {"requestId", hasString(value, "requestId") ? value["requestId"].get<std::string>() : ""},
                           {"message", "Remote access is not enabled for this local connection."}});
        } else {
            sessionStarts_->startRemote(
                channel, hasString(value, "requestId") ? std::optional(value["requestId"].get<std::string>()) : std::nullopt);
        }
        return;
    }
    if (type == "remote-stop") return receiveRemoteStop(channel);
    if (type == "cable-mode-status" && hasString(value, "state")) return receiveStatus(channel, value, true);
    if (type == "status" && hasString(value, "state") && value.contains("sessionId")) {
        return receiveStatus(channel, value, false);
    }
    // Anything else matches no row and is dropped without a trace.
}

void BridgeModel::notYetRouted(const ChannelPtr& channel, const std::string& type, const char* owner) {
    if (!channelsArea_->noteUnrouted(channel->id(), type)) return;
    record("control", "dropped " + type + " from device=" + channel->fingerprint().substr(0, 8) + ": " + owner +
                          " not available in this build");
}

void BridgeModel::phoneGoodbye(const ChannelPtr& channel, LinkClosing reason) {
    channelsArea_->phoneGoodbye(channel->fingerprint(), reason);
}

}  // namespace tandril
