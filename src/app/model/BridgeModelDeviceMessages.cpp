// Device messages the dispatcher handles in place: identity links, device information, session
// requests, Remote Mac stops and status reports; the identity link requests; the route groups.
#include "app/model/BridgeModel.h"

#include <algorithm>
#include <cmath>

#include "app/diagnostics/AppDiagnostics.h"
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
        rememberedDevicesChanged();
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

void BridgeModel::receiveRemoteStop(const ChannelPtr& channel) {
    const auto session = sessions_.network[channel->fingerprint()];
    if (session && *session && (*session)->mode() == BridgeMode::remote) disable(channel->fingerprint());
}

std::vector<DeviceRouteGroup> BridgeModel::routeGroups() const {
    RouteGroups::Inputs inputs;
    // The cables' live control routes: an authenticated one proves its cable for the session it
    // was prepared for.
    for (const auto& [usbID, runtime] : cable_.controls) {
        if (!runtime.binding) continue;
        const auto generation = Uuid::parse(runtime.generation);
        if (!generation) continue;
        RouteGroups::LiveCable live;
        live.usbID = usbID;
        live.generation = *generation;
        live.authenticatedFingerprint = runtime.binding->authenticatedFingerprint();
        if (const auto token = sessions_.cable.token(usbID)) live.sessionToken = Uuid::parse(*token);
        live.bindingMatches = live.authenticatedFingerprint &&
                              runtime.binding->matches(usbID, runtime.generation, *live.authenticatedFingerprint);
        inputs.liveCables.push_back(std::move(live));
    }
    inputs.rememberedUSBToLocal = identities_.remembered->usbToLocal();
    for (const auto& row : status_.devices.get()) inputs.rows.push_back({row.id, row.locallyPaired});
    inputs.verifiedLocalLinks = identities_.remembered->localToAccount();
    for (const auto& cable : usbDevices()) inputs.candidateUSBIDs.insert(cable.id);
    return RouteGroups::make(inputs);
}

std::vector<PhysicalDevice> BridgeModel::physicalDevices() const {
    PhysicalDevices::Inputs inputs;
    inputs.routeGroups = routeGroups();
    inputs.usbHostReports = deviceState_.usbHostReports.get();
    for (const auto& row : status_.devices.get()) inputs.rows.push_back({row.id, row.name, row.displayName(), row.locallyPaired});
    for (const auto& cable : usbDevices()) inputs.cables.push_back({cable.id, cable.present});
    // The new-cable hold, kept in seconds of the model's wall clock.
    const auto at = [](double seconds) {
        return PhysicalDevices::Clock::time_point(
            std::chrono::duration_cast<PhysicalDevices::Clock::duration>(std::chrono::duration<double>(seconds)));
    };
    for (const auto& [usbID, until] : cable_.holdUntil.get()) inputs.holdUntil[usbID] = at(until);
    // The model the detection reported for the cable, else the one remembered for its id.
    std::map<std::string, std::optional<std::string>> reported;
    for (const auto& device : cable_.devices.get()) reported[device.id] = device.model;
    inputs.usbModelCode = [this, reported](const std::string& usbID) -> std::optional<std::string> {
        if (const auto found = reported.find(usbID); found != reported.end() && found->second) return found->second;
        return defaults().string("usb-model." + usbID);
    };
    inputs.usbDisplayName = [this](const std::string& usbID) { return usbDisplayName(usbID); };
    return PhysicalDevices::make(inputs, at(wallNow()));
}

void BridgeModel::forgetFlowFeatures(const std::string& fingerprint) {
    // The kept manifest and the verified Duzu feature lists, on disk and in memory.
    forgetKeptCompatibility(fingerprint);
}

// The phone reports that its app cannot run in the background: the cause becomes the device's
// outcome, shown under it.
void BridgeModel::refuseBackgroundStart(const std::string& fingerprint, BridgeMode mode, SessionCause cause) {
    refuseStart(fingerprint, mode, cause, nullptr);
}


}  // namespace tandril
