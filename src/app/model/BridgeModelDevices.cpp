// The device rows: one reconcile pass over the known devices, pausing and forgetting.
#include "app/model/BridgeModel.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include <algorithm>

#include "app/diagnostics/AppDiagnostics.h"
#include "app/model/DeviceSettingsCleanup.h"
#include "app/notifications/NativeNotifications.h"
#include "trusted-store/DeviceIdentity.h"
#include "pairing/LocalPairingController.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril {

void BridgeModel::reconcileDeviceRows() {
    const auto& pairing = local_.pairing.get();
    const std::vector<TrustedConnectionPeer> peers = pairing ? pairing->peers.get() : std::vector<TrustedConnectionPeer>{};

    std::map<std::string, std::string> names = account_.deviceNames;
    for (const auto& peer : peers) names[peer.fingerprint] = peer.displayName;

    std::vector<TrustedConnectionPeer> shown = peers;
    for (auto& peer : shown) peer.displayName = androidDisplayName(peer.displayName);
    std::set<std::string> connected;
    for (const auto& [fingerprint, channel] : channels_.current) connected.insert(fingerprint);
    const auto earlier = DeviceIdentity::earlierPairings(shown, connected);

    pruneStaleDeviceSettingsIfSettled();

    std::vector<DeviceIdentity::NamedDevice> named;
    for (const auto& peer : peers) {
        if (earlier.count(peer.fingerprint)) continue;
        named.push_back({peer.fingerprint, androidDisplayName(peer.displayName), peer.ownName});
    }
    const auto distinct = DeviceIdentity::distinctNames(named);

    std::set<std::string> known;
    for (const auto& [fingerprint, name] : names) known.insert(fingerprint);

    std::map<std::string, std::string> notificationNames;
    int current = 0;
    for (const auto& [fingerprint, name] : names) {
        const auto found = distinct.find(fingerprint);
        notificationNames[fingerprint] = found != distinct.end() ? found->second : androidDisplayName(name);
        if (!earlier.count(fingerprint)) ++current;
    }
    presentation_.notifications->reconcile(notificationNames);
    presentation_.notifications->namesDevices = current > 1;

    std::vector<std::string> gone;
    for (const auto& [fingerprint, channel] : channels_.current) {
        if (!known.count(fingerprint)) gone.push_back(fingerprint);
    }
    for (const auto& fingerprint : gone) removeConnection(fingerprint);
    for (const auto& key : sessions_.network.keys()) {
        if (!known.count(key)) disable(key, SessionCause::stoppedOnMac);
    }

    const auto& previous = status_.devices.get();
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
            const auto stored = defaults().integer("device-mode." + id);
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
    // Finder-like order in the user's locale; the bare C locale would compare byte by byte.
    QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(rows.begin(), rows.end(), [&](const DeviceRow& a, const DeviceRow& b) {
        return collator.compare(QString::fromStdString(a.displayName()), QString::fromStdString(b.displayName())) < 0;
    });
    if (rows != previous) status_.devices = std::move(rows);
}

void BridgeModel::toggleLocalConnection(const std::string& fingerprint) {
    const auto pairing = local_.pairing.get();
    if (!pairing) return;
    const auto& peers = pairing->peers.get();
    const auto peer = std::find_if(peers.begin(), peers.end(),
                                   [&](const TrustedConnectionPeer& p) { return p.fingerprint == fingerprint; });
    if (peer == peers.end()) return;
    const bool wasPaused = peer->isPaused();
    if (!wasPaused) {
        sayGoodbye(LinkClosing::pausedOnMac, std::vector<std::string>{fingerprint});
        disable(fingerprint, SessionCause::stoppedOnMac);
    }
    pairing->setPaused(fingerprint, !wasPaused);
    if (pairing->allowedFingerprints().count(fingerprint)) {
        if (wasPaused) {
            std::string name = "this Android";
            for (const auto& row : status_.devices.get()) {
                if (row.id == fingerprint) {
                    name = row.displayName();
                    break;
                }
            }
            update(fingerprint, [&](DeviceRow& row) {
                row.message = "Waiting for " + name + " to reconnect. Open Tandril on it to connect now.";
            });
        }
    } else {
        removeConnection(fingerprint);
    }
    reconcileDeviceRows();
}

void BridgeModel::forgetLocalDevice(const std::string& fingerprint) {
    sayGoodbye(LinkClosing::forgottenOnMac, std::vector<std::string>{fingerprint});
    disable(fingerprint, SessionCause::stoppedOnMac);
    identities_.remembered->forget(fingerprint);
    rememberedDevicesChanged();
    forgetFlowFeatures(fingerprint);
    presentation_.notifications->forget(fingerprint);
    if (const auto& pairing = local_.pairing.get()) pairing->forget(fingerprint);
    forgetMacBack(fingerprint);
    removeConnection(fingerprint);
    reconcileDeviceRows();
}

}  // namespace tandril
