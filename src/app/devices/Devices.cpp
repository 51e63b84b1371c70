// The device rows: one reconcile pass over the known devices, pausing and forgetting; device
// reports and identity links.
#include "app/devices/Devices.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/devices/AccountFacts.h"
#include "app/devices/CableHostReports.h"
#include "app/devices/DeviceSettingsCleanup.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "app/link/ChannelDirectory.h"
#include "app/facts/LocalRouteFacts.h"
#include "app/notifications/NotificationDevices.h"
#include "app/orchestration/SessionLedger.h"
#include "app/orchestration/SessionRoutes.h"
#include "app/devices/KeptPeerFeatures.h"
#include "app/roster/AndroidModelCatalog.h"
#include "app/roster/IdentityLinkRequests.h"
#include "app/sessions/SessionOutcome.h"
#include "control-link/ControlChannel.h"
#include "control-link/DeviceIdentityLink.h"
#include "extend/DisplayArrangement.h"
#include "pairing/LocalPairingController.h"
#include "platform/common/MachineID.h"
#include "platform/crypto/Crypto.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueueCheck.h"
#include "trusted-store/AppKeychain.h"
#include "trusted-store/DeviceIdentity.h"
#include "trusted-store/RememberedDeviceAssociations.h"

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

// "the number N": any number equal to N that is not a boolean.
bool versionIs(const Json& value, double n) {
    const auto found = value.find("version");
    return found != value.end() && found->is_number() && found->get<double>() == n;
}

}  // namespace

Devices::Devices(Services services)
    : services_(std::move(services)), hardwareID_(hardwareID(services_.machineIDFile)) {}

std::string Devices::hardwareID(const std::string& machineIDFile) {
    const auto id = machineIDFile == "/etc/machine-id" ? machineID() : readMachineID(machineIDFile);
    if (!id) return {};
    // The machine id is a secret of the machine; peers only ever see this app's keyed hash of it.
    static const std::string label = "tandril.hardware-id.v1";
    return toHex(crypto::hmacSha256(asBytes(label), asBytes(*id)));
}

std::optional<std::string> Devices::deviceKey(const std::string& fingerprint) const {
    requireMainQueue(services_.main);
    return DeviceIdentity::key(hardwareID_, fingerprint);
}

void Devices::pruneStaleSettingsIfSettled() {
    requireMainQueue(services_.main);
    const auto pairing = services_.local.pairing();
    if (settingsPruned_ || !pairing) return;
    // With an account the registry must have loaded first: its devices keep their settings.
    if (!services_.account.settled()) return;
    settingsPruned_ = true;
    std::set<std::string> keep;
    for (const auto& peer : pairing->peers.get()) keep.insert(peer.fingerprint);
    for (const auto& [fingerprint, name] : services_.account.devices()) keep.insert(fingerprint);
    // An earlier pairing whose settings could not yet move to the pairing that replaced it keeps them.
    keep.insert(pairing->unsettled().begin(), pairing->unsettled().end());
    const std::set<std::string> direct = keep;
    auto& remembered = services_.remembered();
    for (const auto& [local, account] : remembered.localToAccount())
        if (direct.contains(local)) keep.insert(account);
    const auto keeping = DeviceSettingsCleanup::keeping(keep, StorageProfile::serviceSuffix(services_.defaults), services_.defaults);
    if (services_.pruneCameraSwitches) services_.pruneCameraSwitches(keeping);
    const auto pruned = DeviceSettingsCleanup::prune(keeping, services_.defaults, remembered);
    if (!pruned.saved.ok()) {
        // They stay until a later start can clear them.
        AppDiagnostics::record("pairing", "could not clear the settings of devices no longer trusted: " + pruned.saved.failure);
        return;
    }
    if (pruned.cleared.empty()) return;
    if (services_.settingsCleared) services_.settingsCleared();
    AppDiagnostics::record("pairing",
                           "cleared settings of " + std::to_string(pruned.cleared.size()) + " device(s) no longer trusted");
}

std::set<std::string> Devices::accountFingerprints() const {
    std::set<std::string> keys;
    for (const auto& [fingerprint, name] : services_.account.devices()) keys.insert(fingerprint);
    return keys;
}

std::set<std::string> Devices::trustedFingerprints() const {
    const auto pairing = services_.local.pairing();
    return pairing ? pairing->allowedFingerprints() : std::set<std::string>{};
}

void Devices::update(const std::string& id, const std::function<void(DeviceRow&)>& change) {
    requireMainQueue(services_.main);
    // Only a row that exists is changed: no change tells the observers nothing.
    const auto& rows = rows_.get();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].id != id) continue;
        rows_.modify([&](std::vector<DeviceRow>& all) { change(all[i]); });
        return;
    }
}

void Devices::reconcile() {
    requireMainQueue(services_.main);
    const auto pairing = services_.local.pairing();
    const std::vector<TrustedConnectionPeer> peers = pairing ? pairing->peers.get() : std::vector<TrustedConnectionPeer>{};

    std::map<std::string, std::string> names = services_.account.devices();
    for (const auto& peer : peers) names[peer.fingerprint] = peer.displayName;

    std::vector<TrustedConnectionPeer> shown = peers;
    for (auto& peer : shown) peer.displayName = androidDisplayName(peer.displayName);
    const std::set<std::string> connected = services_.channels.connected();
    const auto earlier = DeviceIdentity::earlierPairings(shown, connected);

    pruneStaleSettingsIfSettled();

    std::vector<DeviceIdentity::NamedDevice> named;
    for (const auto& peer : peers) {
        if (earlier.count(peer.fingerprint)) continue;
        named.push_back({peer.fingerprint, androidDisplayName(peer.displayName), peer.ownName});
    }
    const auto distinct = DeviceIdentity::distinctNames(named);

    std::set<std::string> known;
    for (const auto& [fingerprint, name] : names) known.insert(fingerprint);
    if (services_.registerCameraSwitches) services_.registerCameraSwitches(known);

    std::map<std::string, std::string> notificationNames;
    int current = 0;
    for (const auto& [fingerprint, name] : names) {
        const auto found = distinct.find(fingerprint);
        notificationNames[fingerprint] = found != distinct.end() ? found->second : androidDisplayName(name);
        if (!earlier.count(fingerprint)) ++current;
    }
    services_.notifications.nameDevices(notificationNames, current > 1);

    for (const auto& fingerprint : connected) {
        if (!known.count(fingerprint)) services_.removeConnection(fingerprint);
    }
    for (const auto& key : services_.ledger.keys(false)) {
        if (!known.count(key)) services_.sessions.stop(key, SessionCause::stoppedOnMac);
    }
    if (services_.keepCameraPeers) services_.keepCameraPeers(known);

    const auto& previous = rows_.get();
    std::vector<DeviceRow> rows;
    rows.reserve(names.size());
    for (const auto& entry : names) {
        // Named, not a structured binding: lambdas below capture it.
        const auto& id = entry.first;
        const auto& name = entry.second;
        const auto old = std::find_if(previous.begin(), previous.end(), [&](const DeviceRow& row) { return row.id == id; });
        DeviceRow row;
        if (old != previous.end()) {
            row = *old;
        } else {
            row.id = id;
            const auto stored = services_.defaults.integer("device-mode." + id);
            row.mode = stored ? bridgeModeFromRaw(static_cast<int>(std::clamp<std::int64_t>(*stored, -1, 5)))
                                    .value_or(BridgeMode::display)
                              : BridgeMode::display;
        }
        row.name = name;
        const auto peer = std::find_if(peers.begin(), peers.end(),
                                       [&](const TrustedConnectionPeer& p) { return p.fingerprint == id; });
        row.locallyPaired = peer != peers.end();
        const auto distinctName = distinct.find(id);
        row.distinctName = distinctName != distinct.end() && distinctName->second != androidDisplayName(name)
                               ? std::optional<std::string>(distinctName->second)
                               : std::nullopt;
        const auto newer = earlier.find(id);
        row.earlierPairingOf = newer != earlier.end() ? std::optional<std::string>(newer->second) : std::nullopt;
        row.connectionPaused = peer != peers.end() && peer->isPaused();
        if (row.connectionPaused) row.message = "Disconnected";
        else if (row.message == "Disconnected") row.message = "Reconnecting to this Android\u2026";
        rows.push_back(std::move(row));
    }
    // Natural order in the user's locale; the bare C locale would compare byte by byte.
    QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(rows.begin(), rows.end(), [&](const DeviceRow& a, const DeviceRow& b) {
        return collator.compare(QString::fromStdString(a.displayName()), QString::fromStdString(b.displayName())) < 0;
    });
    if (rows == previous) return;
    // The remembered displays carry the names their phones show now (only a changed row can
    // change one).
    std::map<std::string, std::string> shownNames;
    for (const auto& row : rows) shownNames[row.id] = row.displayName();
    rows_ = std::move(rows);
    DisplayArrangement::refreshNames(shownNames, services_.defaults);
}

void Devices::toggleLocalConnection(const std::string& fingerprint) {
    requireMainQueue(services_.main);
    const auto pairing = services_.local.pairing();
    if (!pairing) return;
    const auto& peers = pairing->peers.get();
    const auto peer = std::find_if(peers.begin(), peers.end(),
                                   [&](const TrustedConnectionPeer& p) { return p.fingerprint == fingerprint; });
    if (peer == peers.end()) return;
    const bool wasPaused = peer->isPaused();
    if (!wasPaused) {
        services_.goodbyes.goodbye(LinkClosing::pausedOnMac, fingerprint);
        services_.sessions.stop(fingerprint, SessionCause::stoppedOnMac);
    }
    pairing->setPaused(fingerprint, !wasPaused);
    if (pairing->allowedFingerprints().count(fingerprint)) {
        if (wasPaused) {
            std::string name = "this Android";
            if (const auto* row = findDeviceRow(rows_.get(), fingerprint)) name = row->displayName();
            update(fingerprint, [&](DeviceRow& row) {
                row.message = "Waiting for " + name + " to reconnect. Open Tandril on it to connect now.";
            });
        }
    } else {
        services_.removeConnection(fingerprint);
    }
    reconcile();
}

void Devices::forget(const std::string& fingerprint) {
    requireMainQueue(services_.main);
    services_.goodbyes.goodbye(LinkClosing::forgottenOnMac, fingerprint);
    services_.sessions.stop(fingerprint, SessionCause::stoppedOnMac);
    // The Duzu features remembered for the phone's cables go with it.
    std::vector<std::string> cables;
    for (const auto& [usb, local] : services_.remembered().usbToLocal())
        if (local == fingerprint) cables.push_back(usb);
    if (services_.forgetCableFeatures) services_.forgetCableFeatures(cables);
    services_.remembered().forget(fingerprint);
    services_.rememberedDevicesChanged();
    services_.kept.forgetKept(fingerprint);
    services_.notifications.forgetDevice(fingerprint);
    services_.forgotten(fingerprint);
    if (const auto pairing = services_.local.pairing()) pairing->forget(fingerprint);
    services_.removeConnection(fingerprint);
    reconcile();
}

void Devices::receiveDeviceInfo(const ChannelPtr& channel, const std::string& name, const Json& value) {
    requireMainQueue(services_.main);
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
            const auto previous = services_.hosts.report(fp);
            const bool wasConnected = previous && previous->connected;
            const auto since = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                   std::chrono::duration<double>(services_.wallNow()))) -
                               std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                   std::chrono::duration<double, std::milli>(ago));
            services_.hosts.keep(fp, DeviceRouteGrouping::USBHostReport{now, since});
            if (now && !wasConnected) services_.hosts.connected(fp);
        }
    }

    services_.kept.rememberCableFeatures(fp);

    std::optional<std::string> ownName = stringMember(value, "deviceName");
    if (ownName && ownName->size() > DeviceRow::maximumNameBytes) ownName.reset();
    if (const auto pairing = services_.local.pairing()) {
        pairing->updateDevice(fp, name, phoneKey, ownName, services_.remembered().cableSuccessor());
        pairing->considerSameDevice(fp, services_.channels.connected(), AndroidModelCatalog::displayName(name));
    }
    reconcile();

    BridgeMode mode = BridgeMode::flow;
    if (const auto* row = findDeviceRow(rows_.get(), fp)) mode = row->mode;
    services_.backgroundReport(fp, mode, SessionOutcomeWire::backgroundCause(value));
}

void Devices::receiveIdentityLinkCapabilities(const ChannelPtr& channel, const Json& value) {
    requireMainQueue(services_.main);
    if (value.size() != 2 || !versionIs(value, 2)) return;
    services_.channels.announceIdentityLinks(channel->id());
    requestMissingIdentityLinks();
}

void Devices::requestMissingIdentityLinks() {
    requireMainQueue(services_.main);
    IdentityLinkRequests::Inputs inputs;
    inputs.localEpoch = services_.local.epoch();
    inputs.accountEpoch = services_.account.epoch();
    inputs.allowed = trustedFingerprints();
    inputs.accountDevices = accountFingerprints();
    inputs.verifiedLocalLinks = services_.remembered().localToAccount();
    inputs.capableChannels = services_.channels.identityLinkCapable();
    std::map<std::string, ChannelPtr> byFingerprint;
    for (const auto& fingerprint : services_.channels.connected()) {
        const auto channel = services_.channels.current(fingerprint);
        inputs.channels.push_back({fingerprint, channel->id(), services_.channels.epochOf(channel->id()),
                                   channel->writeSnapshot().stopped});
        byFingerprint[fingerprint] = channel;
    }
    for (const auto& fingerprint : IdentityLinkRequests::targets(inputs)) {
        byFingerprint.at(fingerprint)->send(DeviceIdentityLink::request());
    }
}

void Devices::receiveIdentityLink(const ChannelPtr& channel, const Json& value) {
    requireMainQueue(services_.main);
    const auto linked = DeviceIdentityLink::verify(value, channel->fingerprint(), accountFingerprints(), trustedFingerprints());
    if (!linked) return;
    if (services_.remembered().rememberAccountLink(linked->local, linked->account, trustedFingerprints(),
                                                   accountFingerprints())) {
        // The device list groups the two identities from now on.
        rows_.modify([](std::vector<DeviceRow>&) {});
        services_.rememberedDevicesChanged();
    }
}

}  // namespace tandril
