// The local route: pairing controller, control server, advertisement and its republishing.
#include "app/local-link/LocalRoute.h"

#include <chrono>
#include <filesystem>

#include "app/diagnostics/AppDiagnostics.h"
#include "app/facts/DeviceDirectory.h"
#include "app/link/ChannelDirectory.h"
#include "app/link/ChannelIntake.h"
#include "control-link/ControlServer.h"
#include "pairing/LocalPairingController.h"
#include "platform/common/Identifiers.h"
#include "platform/defaults/SettingSaves.h"
#include "platform/dispatch/MainQueueCheck.h"
#include "platform/log/Log.h"
#include "control-link/ConnectionError.h"
#include "platform/crypto/Crypto.h"
#include "platform/keychain/Keychain.h"
#include "trusted-store/ProtectedConnectionStore.h"
#include "trusted-store/TrustedConnectionPeer.h"

namespace tandril {

namespace {
const Logger& connectionLog() {
    static const Logger instance(identifiers::developer(".corvane"), "connection");
    return instance;
}
}  // namespace

LocalRoute::LocalRoute(Services services) : services_(std::move(services)) {
    state_.advertisement = std::make_unique<NearbyAdvertisement>(services_.main);
    state_.baseLink = std::make_shared<BaseLinkWatch>(services_.main);
}

void LocalRoute::startLocalConnections() {
    requireMainQueue(services_.main);
    if (services_.held && services_.held()) return;
    std::shared_ptr<LocalPairingController> pairing;
    std::shared_ptr<ProtectedConnectionStore> store;
    try {
        store = services_.openLocalStore ? services_.openLocalStore() : std::make_shared<ProtectedConnectionStore>();
        pairing = LocalPairingController::create(store, services_.main);
    } catch (const std::exception& error) {
        // The stored identity and peers stay as they are; the reason goes to the log only, with
        // the file, so the person can act on it.
        const auto where = store ? store->location() : std::string();
        connectionLog().error("local trust store unavailable" + (where.empty() ? std::string() : " (" + where + ")") +
                              ": " + error.what());
        state_.pairingError = std::string(localPairingFailure);
        // A trust file that cannot be read, or a folder the person made read-only, is theirs to
        // act on: the window says where, and what moving the file aside does.
        const auto* connection = dynamic_cast<const ConnectionError*>(&error);
        const bool unreadable = dynamic_cast<const PeerListDecodingError*>(&error) ||
                                dynamic_cast<const crypto::CryptoError*>(&error) ||
                                (connection && connection->kind() == ConnectionError::Kind::storage &&
                                 connection->status() == static_cast<std::int32_t>(KeychainStatus::decode));
        const bool readOnly = connection && connection->kind() == ConnectionError::Kind::storage &&
                              connection->status() == static_cast<std::int32_t>(KeychainStatus::writePermission);
        if (!where.empty() && unreadable) state_.pairingError = LocalRouteState::trustFileUnreadable(where);
        if (!where.empty() && readOnly)
            state_.pairingError = LocalRouteState::trustFolderReadOnly(std::filesystem::path(where).parent_path().string());
        return;
    }

    auto server = std::make_unique<ControlServer>(pairing->identity(), nullptr, false, false, services_.control,
                                                  services_.preferredPort);
    services_.intake.wire(*server, state_.epoch);
    installPairingCallbacks(pairing, *server);

    const auto& collapsed = pairing->collapsedOnLoad();
    // No window is involved at a launch: a move the disk refused is in the log only, and the
    // earlier pairing stays stored (and its settings unpruned) until a start can move them.
    std::set<std::string> moved;
    for (const auto& pair : collapsed)
        if (!services_.moveDeviceSettings || services_.moveDeviceSettings(pair.old, pair.fresh)) moved.insert(pair.old);
    pairing->settleCollapsed(moved);
    if (!collapsed.empty())
        AppDiagnostics::record("pairing", "merged " + std::to_string(collapsed.size()) + " duplicate pairing(s) of one device on load");

    state_.lastAllowedPeers = pairing->allowedFingerprints();
    server->replaceLocalPeers(state_.lastAllowedPeers);
    replaceRefusals(*server, *pairing);
    connectionLog().info("QVControl local listener allowed peers: " + std::to_string(state_.lastAllowedPeers.size()));

    std::uint16_t port = 0;
    try {
        port = server->start(services_.preferredPort, false);
    } catch (const std::exception&) {
        try {
            port = server->start(0, false);
        } catch (const std::exception& error) {
            connectionLog().error(std::string("local control listener did not start: ") + error.what());
            server->stop();
            state_.pairingError = std::string(localPairingFailure);
            return;
        }
    }

    state_.pairing = pairing;
    state_.server = std::move(server);
    state_.port = port;

    std::weak_ptr<LocalRoute> weak = weak_from_this();
    state_.advertisement->onFailure = [weak](const dnssd::ErrorDictionary&) {
        if (auto self = weak.lock()) self->state_.pairingError = std::string(localNetworkFailure);
    };
    state_.advertisement->start(port);
    services_.devices.reconcile();
}

void LocalRoute::installPairingCallbacks(const std::shared_ptr<LocalPairingController>& pairing, ControlServer& server) {
    std::weak_ptr<LocalRoute> weak = weak_from_this();
    std::weak_ptr<LocalPairingController> weakPairing = pairing;
    Queue& main = services_.main;
    server.onPairingAuthorize = LocalPairingController::authorizer(weakPairing);
    server.onUnknownPeer = [weak, &main](const std::string& fingerprint) {
        AppDiagnostics::record("pairing", "unknown_device_refused");
        main.async([weak, fingerprint] {
            auto self = weak.lock();
            if (!self) return;
            self->state_.refusedNotice.modify(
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
        if (!self) return false;
        if (self->services_.goodbye) self->services_.goodbye(old);
        if (!self->services_.moveDeviceSettings || self->services_.moveDeviceSettings(old, fresh)) return true;
        // The person is re-pairing: a move the disk refused is said, as any refused change is.
        (void)SettingSaves::stored(false, "device settings moving to the new pairing");
        return false;
    };
    ControlServer* serverPointer = &server;
    const Uuid epoch = state_.epoch;
    pairing->onPeersChanged = [weak, serverPointer, epoch](const std::set<std::string>& allowed) {
        auto self = weak.lock();
        if (!self || self->state_.epoch != epoch) return;
        self->state_.lastAllowedPeers = allowed;
        // The epoch still matching means this generation's server is the one in place (or about
        // to be published by the start that installed this callback).
        serverPointer->replaceLocalPeers(allowed);
        if (const auto& controller = self->state_.pairing.get()) replaceRefusals(*serverPointer, *controller);
        self->state_.refusedNotice.modify([&](RefusedDeviceNotice& notice) { notice.forget(allowed); });
        if (self->services_.peersChanged) self->services_.peersChanged(allowed);
    };
    pairing->onPresentationChanged = [weak] {
        auto self = weak.lock();
        if (self) self->services_.devices.reconcile();
    };
}

void LocalRoute::replaceRefusals(ControlServer& server, const LocalPairingController& pairing) {
    const auto refusals = pairing.localRefusals();
    server.replaceLocalRefusals(refusals.paused, refusals.known);
}

void LocalRoute::shutdownLocal() {
    requireMainQueue(services_.main);
    const Uuid old = state_.epoch;
    state_.epoch = Uuid::random();
    if (const auto& pairing = state_.pairing.get()) pairing->cancel();
    services_.intake.dropEpoch(old);
    state_.advertisement->stop();
    if (state_.server) state_.server->stop();
    state_.server.reset();
    state_.pairing = nullptr;
    state_.port.reset();
}

void LocalRoute::refreshBaseLink(BaseLinkTrigger trigger) {
    requireMainQueue(services_.main);
    const auto& pairing = state_.pairing.get();
    const std::set<std::string> paired = pairing ? pairing->allowedFingerprints() : std::set<std::string>{};
    const bool listening = state_.server && state_.port;
    const bool sleeping = services_.held && services_.held();
    int linked = 0;
    for (const auto& fingerprint : paired)
        if (services_.channels.wifi(fingerprint)) ++linked;
    const auto sinceLast = state_.baseLink->sinceLast();
    if (!BaseLinkPolicy::republish(trigger, listening, sleeping, static_cast<int>(paired.size()), linked, sinceLast))
        return;
    if (!state_.port) return;
    state_.advertisement->start(*state_.port);
    state_.baseLink->republished();
    AppDiagnostics::record("base-link", "republished " + BaseLinkTriggers::rawValue(trigger));
}

}  // namespace tandril
