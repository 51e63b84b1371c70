// The controller's answer to a pairing request that arrives through the identity handshake.
#include "pairing/LocalPairingController.h"

namespace tandril {

std::function<bool(IdentityServerHandshake&)> LocalPairingController::authorizer(std::weak_ptr<LocalPairingController> controller) {
    return [controller](IdentityServerHandshake& handshake) { return authorizeWith(controller, handshake); };
}

bool LocalPairingController::authorize(IdentityServerHandshake& handshake) { return authorizeWith(weak_from_this(), handshake); }

// Holds the controller only while preparing: the wait must not keep it alive, and nothing of it is
// touched after the wait but through the weak reference.
bool LocalPairingController::authorizeWith(const std::weak_ptr<LocalPairingController>& weak, IdentityServerHandshake& handshake) {
    std::shared_ptr<LocalPairingDecision> decision;
    Queue* main = nullptr;
    Seconds wait = 0;
    {
        const auto self = weak.lock();
        if (!self || self->main_.isCurrent()) return false;
        decision = std::make_shared<LocalPairingDecision>(handshake.peerFingerprint(), handshake.mode(),
                                                          handshake.invitationToken(), handshake.pairingContext());
        main = &self->main_;
        wait = self->authorizationWait;
    }
    main->async([weak, decision] {
        if (auto self = weak.lock()) self->receive(decision);
        else decision->finish(false, PairingRefusal::declined);
    });
    if (decision->wait(wait, handshake.peerClosed)) return true;
    handshake.pairingRefusal = decision->refusal();
    const bool withdrawn = decision->wasWithdrawn();
    main->async([weak, decision, withdrawn] {
        if (auto self = weak.lock()) self->cleanUpAfterRefusal(decision, withdrawn);
    });
    return false;
}

void LocalPairingController::cleanUpAfterRefusal(const std::shared_ptr<LocalPairingDecision>& decision, bool withdrawn) {
    if (!pending_ || pending_->id() != decision->id()) return;
    if (withdrawn) {
        invalidate(PairingRefusal::declined);
        error = std::nullopt;
        status = std::string("Pairing was cancelled on the Android. Show the code again to retry.");
    } else {
        invalidate(PairingRefusal::expired);
        error = std::string("Pairing timed out. Create a new code and try again.");
    }
    changed();
}

void LocalPairingController::receive(const std::shared_ptr<LocalPairingDecision>& decision) {
    expireIfNeeded();
    const bool accepted = [&] {
        if (!decision->isPending() || decision->mode() != 1 || pending_) return false;
        if (usbExpectedFingerprint_ && *usbExpectedFingerprint_ != decision->fingerprint()) return false;
        if (!decision->context() || !invitation_) return false;
        const Seconds now = now_();
        if (!(now < expiresAt_)) return false;
        return invitation_->consume(decision->proof(), *decision->context(), now);
    }();
    if (!accepted) {
        decision->finish(false, PairingRefusal::expired);
        return;
    }
    pending_ = decision;
    candidateFingerprint = decision->fingerprint();
    phoneReached_ = true;
    qrPayload = std::nullopt;
    status = std::nullopt;
    error = std::nullopt;
    changed();
}

void LocalPairingController::pairingHelloArrived() {
    if (!invitation_ && !pending_) return;
    phoneReached_ = true;
    if (status.get() && *status.get() == unreachedHint) {
        status = std::nullopt;
        changed();
    }
}

void LocalPairingController::cablePairingHello(const std::string& deviceName) {
    if (!invitation_ && !pending_) return;
    if (!usbExpectedFingerprint_ && usbDeviceName.get() != deviceName) usbDeviceName = deviceName;
    pairingHelloArrived();
    changed();
}

}  // namespace tandril
