#include "pairing/LocalPairingController.h"

#include <algorithm>

#include "control-link/IdentityWire.h"
#include "reachability/MacNetworks.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril {

const char* const LocalPairingController::unreachedHint =
    "No phone has reached this Mac yet. Make sure your phone is on the same Wi\u2011Fi as this Mac.";
const char* const LocalPairingController::pairedStatus = "Android paired locally.";
const char* const LocalPairingController::cancelledStatus = "Pairing cancelled.";

std::shared_ptr<LocalPairingController> LocalPairingController::create(std::shared_ptr<ProtectedConnectionStore> store,
                                                                      Queue& main) {
    auto loaded = store->loadPeers();
    auto identity = store->identity();
    auto controller = create(
        std::move(identity), std::move(loaded.peers),
        [store](const TrustedConnectionPeer& peer) { (void)store->approve(peer); },
        [store](const std::string& fingerprint) { store->revoke(fingerprint); }, main);
    controller->collapsedOnLoad_ = std::move(loaded.collapsed);
    controller->persistSettled = [store](const std::set<std::string>& moved) { store->settle(moved); };
    return controller;
}

std::shared_ptr<LocalPairingController> LocalPairingController::create(crypto::P256SigningKey identity,
                                                                      std::vector<TrustedConnectionPeer> peers,
                                                                      PersistApproval persistApproval,
                                                                      PersistRevocation persistRevocation, Queue& main,
                                                                      Now now) {
    return std::make_shared<LocalPairingController>(Token{}, std::move(identity), std::move(peers), std::move(persistApproval),
                                                    std::move(persistRevocation), main, std::move(now));
}

LocalPairingController::LocalPairingController(Token, crypto::P256SigningKey identity, std::vector<TrustedConnectionPeer> list,
                                               PersistApproval persistApproval, PersistRevocation persistRevocation,
                                               Queue& main, Now now)
    : peers(DeviceIdentity::collapse(list).peers),
      networks([] { return MacNetworks::current(); }),
      answerDefaults(UserDefaults::standard()),
      identity_(std::move(identity)),
      persistApproval_(std::move(persistApproval)),
      persistRevocation_(std::move(persistRevocation)),
      main_(main),
      now_(now ? std::move(now) : Now([&main] { return main.clock().now(); })),
      generation_(crypto::uuidString()) {}

LocalPairingController::~LocalPairingController() {
    // A decision still waiting must not keep its handshake thread blocked for the full wait.
    if (pending_) pending_->finish(false, PairingRefusal::declined);
    if (invitation_) invitation_->cancel();
}

std::set<std::string> LocalPairingController::allowedFingerprints() const {
    std::set<std::string> allowed;
    for (const auto& peer : peers.get()) {
        if (peer.modes.count(1) && !peer.isPaused() && !denied_.count(peer.fingerprint)) allowed.insert(peer.fingerprint);
    }
    return allowed;
}

LocalPairingController::Refusals LocalPairingController::localRefusals() const {
    Refusals refusals;
    for (const auto& peer : peers.get()) {
        if (denied_.count(peer.fingerprint)) continue;
        refusals.known.insert(peer.fingerprint);
        if (peer.isPaused()) refusals.paused.insert(peer.fingerprint);
    }
    return refusals;
}

std::string LocalPairingController::macFingerprint() const {
    return IdentityWire::fingerprint(identity_.publicKey().x963Representation());
}

std::string LocalPairingController::shortFingerprint(const std::string& fingerprint) {
    const auto head = fingerprint.substr(0, std::min<std::size_t>(16, fingerprint.size()));
    std::string out;
    for (std::size_t i = 0; i < head.size(); i += 4) {
        if (i) out += ' ';
        out += head.substr(i, 4);
    }
    return out;
}

void LocalPairingController::changed() {
    if (onPresentationChanged) onPresentationChanged();
}

void LocalPairingController::notifyPeersChanged() {
    if (onPeersChanged) onPeersChanged(allowedFingerprints());
}

void LocalPairingController::begin() {
    invalidate(PairingRefusal::expired);
    error = std::nullopt;
    status = std::nullopt;
    const Seconds now = now_();
    try {
        invitation_ = std::make_unique<PairingInvitation>(macFingerprint(), now);
    } catch (const std::exception&) {
        invitation_.reset();
        error = std::string("Could not create a secure pairing code. Try again.");
        changed();
        return;
    }
    expiresAt_ = now + invitationLifetime;
    invitedAt_ = now;
    phoneReached_ = false;
    qrPayload = invitation_->qrPayload(networks ? networks() : std::vector<std::string>{});
    const auto generation = generation_;
    std::weak_ptr<LocalPairingController> weak = weak_from_this();
    reminderTask_ = main_.after(unreachedHintAfter, [weak, generation] {
        if (auto self = weak.lock(); self && self->generation_ == generation) self->remindIfUnreached();
    });
    expirationTask_ = main_.after(invitationLifetime, [weak, generation] {
        if (auto self = weak.lock(); self && self->generation_ == generation) self->expireIfNeeded();
    });
    changed();
}

void LocalPairingController::remindIfUnreached() {
    if (!invitation_ || pending_ || phoneReached_ || error.get()) return;
    if (now_() - invitedAt_ < unreachedHintAfter) return;
    status = std::string(unreachedHint);
    changed();
}

void LocalPairingController::expireIfNeeded() {
    if (!invitation_ || now_() < expiresAt_) return;
    const bool reached = phoneReached_;
    invalidate(PairingRefusal::expired);
    error = std::string(reached ? "Pairing code expired. Create a new code to try again."
                                : "Pairing code expired, and no phone reached this Mac. Put both on the same Wi\u2011Fi, "
                                  "then create a new code.");
    changed();
}

void LocalPairingController::invalidate(PairingRefusal refusal) {
    finishUSBPairing(false);
    generation_ = crypto::uuidString();
    expirationTask_.cancel();
    reminderTask_.cancel();
    if (invitation_) {
        invitation_->cancel();
        invitation_.reset();
    }
    qrPayload.setIfChanged(std::nullopt);
    if (pending_) {
        pending_->finish(false, refusal);
        pending_.reset();
        candidateFingerprint = std::nullopt;
    }
    expiresAt_ = 0;
    if (!usbExpectedFingerprint_) usbDeviceName.setIfChanged(std::nullopt);
}

void LocalPairingController::cancel() {
    invalidate(PairingRefusal::declined);
    error = std::nullopt;
    status = std::string(cancelledStatus);
    changed();
}

}  // namespace tandril
