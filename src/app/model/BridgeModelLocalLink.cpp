// The local route: pairing controller, control server, advertisement and its republishing.
#include "app/model/BridgeModel.h"


#include <algorithm>

#include "app/diagnostics/AppDiagnostics.h"
#include "control-link/ConnectionError.h"
#include "pairing/LocalPairingController.h"
#include "platform/common/Ascii.h"
#include "trusted-store/ProtectedConnectionStore.h"
#include "platform/common/Identifiers.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Log.h"

namespace tandril {

namespace {
const Logger& connectionLog() {
    static const Logger instance(identifiers::developer(".corvane"), "connection");
    return instance;
}
}  // namespace

void BridgeModel::startLocalConnections() {
    if (lifecycle_.terminating || lifecycle_.hostSleeping) return;
    std::shared_ptr<LocalPairingController> pairing;
    try {
        auto store = environment_.openLocalStore ? environment_.openLocalStore()
                                                 : std::make_shared<ProtectedConnectionStore>();
        pairing = LocalPairingController::create(std::move(store), environment_.main);
    } catch (const std::exception& error) {
        // The stored identity and peers stay as they are; the reason goes to the log only.
        connectionLog().error(std::string("local trust store unavailable: ") + error.what());
        local_.pairingError = std::string(localPairingFailure);
        return;
    }

    auto server = std::make_unique<ControlServer>(pairing->identity(), nullptr, false, false, environment_.control,
                                                  environment_.preferredPort);
    wire(*server, local_.epoch);
    installPairingCallbacks(pairing, *server);

    const auto& collapsed = pairing->collapsedOnLoad();
    for (const auto& pair : collapsed) moveDeviceSettings(pair.old, pair.fresh);
    if (!collapsed.empty())
        record("pairing", "merged " + std::to_string(collapsed.size()) + " duplicate pairing(s) of one device on load");

    local_.lastAllowedPeers = pairing->allowedFingerprints();
    server->replaceLocalPeers(local_.lastAllowedPeers);
    replaceRefusals(*server, *pairing);
    connectionLog().info("QVControl local listener allowed peers: " + std::to_string(local_.lastAllowedPeers.size()));

    std::uint16_t port = 0;
    try {
        port = server->start(environment_.preferredPort, false);
    } catch (const std::exception&) {
        try {
            port = server->start(0, false);
        } catch (const std::exception& error) {
            connectionLog().error(std::string("local control listener did not start: ") + error.what());
            server->stop();
            local_.pairingError = std::string(localPairingFailure);
            return;
        }
    }

    local_.pairing = pairing;
    local_.server = std::move(server);
    local_.port = port;

    std::weak_ptr<BridgeModel> weak = weak_from_this();
    local_.advertisement->onFailure = [weak](const dnssd::ErrorDictionary&) {
        if (auto self = weak.lock()) self->local_.pairingError = std::string(localNetworkFailure);
    };
    local_.advertisement->start(port);
    reconcileDeviceRows();
}

void BridgeModel::installPairingCallbacks(const std::shared_ptr<LocalPairingController>& pairing, ControlServer& server) {
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    std::weak_ptr<LocalPairingController> weakPairing = pairing;
    Queue& main = environment_.main;
    server.onPairingAuthorize = LocalPairingController::authorizer(weakPairing);
    server.onUnknownPeer = [weak, &main](const std::string& fingerprint) {
        AppDiagnostics::record("pairing", "unknown_device_refused");
        main.async([weak, fingerprint] {
            auto self = weak.lock();
            if (!self) return;
            self->status_.refusedNotice.modify(
                [&](RefusedDeviceNotice& notice) { notice.note(fingerprint, std::chrono::system_clock::now()); });
        });
    };
    server.onPairingHello = [weakPairing, &main] {
        main.async([weakPairing] {
            if (auto controller = weakPairing.lock()) controller->pairingHelloArrived();
        });
    };
    pairing->onPeerReplaced = [weak](const std::string& old, const std::string& fresh) {
        auto self = weak.lock();
        if (!self) return;
        self->sayGoodbye(LinkClosing::forgottenOnMac, std::vector<std::string>{old});
        self->moveDeviceSettings(old, fresh);
    };
    ControlServer* serverPointer = &server;
    const Uuid epoch = local_.epoch;
    pairing->onPeersChanged = [weak, serverPointer, epoch](const std::set<std::string>& allowed) {
        auto self = weak.lock();
        if (!self || self->local_.epoch != epoch) return;
        self->local_.lastAllowedPeers = allowed;
        // The epoch still matching means this generation's server is the one in place (or about
        // to be published by the start that installed this callback).
        serverPointer->replaceLocalPeers(allowed);
        self->status_.refusedNotice.modify([&](RefusedDeviceNotice& notice) { notice.forget(allowed); });
        if (const auto& controller = self->local_.pairing.get()) replaceRefusals(*serverPointer, *controller);
        self->reconcileDeviceRows();
        self->requestMissingIdentityLinks();
    };
    pairing->onPresentationChanged = [weak] {
        if (auto self = weak.lock()) self->reconcileDeviceRows();
    };
}

void BridgeModel::replaceRefusals(ControlServer& server, const LocalPairingController& pairing) {
    const auto refusals = pairing.localRefusals();
    server.replaceLocalRefusals(refusals.paused, refusals.known);
}

void BridgeModel::shutdownLocal() {
    const Uuid old = local_.epoch;
    local_.epoch = Uuid::random();
    if (const auto& pairing = local_.pairing.get()) pairing->cancel();
    const auto snapshot = channels_.current;
    for (const auto& [fingerprint, channel] : snapshot) {
        const auto epoch = channels_.epochs.find(channel->id());
        if (epoch != channels_.epochs.end() && epoch->second == old) removeConnection(fingerprint);
    }
    local_.advertisement->stop();
    if (local_.server) local_.server->stop();
    local_.server.reset();
    local_.pairing = nullptr;
    local_.port.reset();
}

void BridgeModel::refreshBaseLink(BaseLinkTrigger trigger) {
    const auto& pairing = local_.pairing.get();
    const std::set<std::string> paired = pairing ? pairing->allowedFingerprints() : std::set<std::string>{};
    const bool listening = local_.server && local_.port;
    const bool sleeping = lifecycle_.terminating || lifecycle_.hostSleeping;
    int linked = 0;
    for (const auto& [fingerprint, channel] : channels_.current) {
        if (paired.count(fingerprint) && !channels_.cableLinks.count(channel->id())) ++linked;
    }
    const auto sinceLast = local_.baseLink->sinceLast();
    if (!BaseLinkPolicy::republish(trigger, listening, sleeping, static_cast<int>(paired.size()), linked, sinceLast))
        return;
    if (!local_.port) return;
    local_.advertisement->start(*local_.port);
    local_.baseLink->republished();
    record("base-link", "republished " + BaseLinkTriggers::rawValue(trigger));
}

void BridgeModel::moveDeviceSettings(const std::string& from, const std::string& to) {
    auto& store = defaults();
    const std::vector<std::pair<std::string, bool>> prefixes{
        {"device-mode.", false}, {"arrangement-size.", true}, {"corvane.notification.", false}};
    for (const auto& [prefix, lowered] : prefixes) {
        const std::string oldKey = prefix + (lowered ? asciiLowercased(from) : from);
        const std::string newKey = prefix + (lowered ? asciiLowercased(to) : to);
        const auto value = store.object(oldKey);
        if (!value) continue;
        if (!store.contains(newKey)) store.setObject(newKey, *value);
        store.remove(oldKey);
    }
    const auto& rows = status_.devices.get();
    const auto old = std::find_if(rows.begin(), rows.end(), [&](const DeviceRow& row) { return row.id == from; });
    if (old != rows.end()) {
        const BridgeMode mode = old->mode;
        update(to, [&](DeviceRow& row) { row.mode = mode; });
    }
    identities_.remembered->reassign(from, to);
    rememberedDevicesChanged();
    disable(from, SessionCause::stoppedOnMac);
    removeConnection(from);
    record("pairing", "replaced earlier pairing of the same device");
}

}  // namespace tandril
