// Approval, refusal and cable pairing of the local pairing controller.
#include <algorithm>

#include "pairing/LocalPairingController.h"
#include "trusted-store/UnicodeText.h"

namespace tandril {

void LocalPairingController::approve() {
    expireIfNeeded();
    if (!pending_ || !pending_->isPending() || !(now_() < expiresAt_)) return;
    const auto decision = pending_;
    TrustedConnectionPeer peer;
    peer.fingerprint = decision->fingerprint();
    peer.displayName = "Android \u00B7 " + shortFingerprint(peer.fingerprint);
    peer.modes = {1};
    try {
        admit(peer, false);
    } catch (...) {
        invalidate(PairingRefusal::failed);
        error = std::string("Could not save trust securely. The phone was not paired. Try again.");
        changed();
        return;
    }
    if (!decision->isPending() || now_() >= expiresAt_) {
        rejectExpiredApproval(peer);
        return;
    }
    applyAdmitted(peer);
    denied_.erase(peer.fingerprint);
    notifyPeersChanged();
    if (!decision->finish(true)) {
        rejectExpiredApproval(peer);
        return;
    }
    pending_.reset();
    // With the decision gone, invalidate() would leave the approved phone shown as waiting.
    candidateFingerprint = std::nullopt;
    finishUSBPairing(true);
    invalidate(PairingRefusal::declined);
    error = std::nullopt;
    status = std::string(pairedStatus);
    changed();
}

void LocalPairingController::deny() {
    invalidate(PairingRefusal::declined);
    error = std::nullopt;
    status = std::string("Connection declined. Create a new code to try again.");
    changed();
}

void LocalPairingController::admit(const TrustedConnectionPeer& peer, bool inMemory) {
    persistApproval_(peer);
    if (inMemory) applyAdmitted(peer);
}

bool LocalPairingController::moveSettings(const std::string& old, const std::string& fresh) {
    const bool moved = !onPeerReplaced || onPeerReplaced(old, fresh);
    if (moved) unsettled_.erase(old);
    else unsettled_.insert(old);
    return moved;
}

void LocalPairingController::settleCollapsed(const std::set<std::string>& moved) {
    for (const auto& pair : collapsedOnLoad_)
        if (!moved.count(pair.old)) unsettled_.insert(pair.old);
    if (moved.empty() || !persistSettled) return;
    // A failure leaves them stored; their settings are already where they belong, and the next
    // start moves nothing more and tries again.
    try {
        persistSettled(moved);
    } catch (...) {
    }
}

void LocalPairingController::applyAdmitted(const TrustedConnectionPeer& peer) {
    auto admitted = DeviceIdentity::admitting(peer, peers.get());
    // The store kept each replaced pairing (behind its collapse) until its settings have moved.
    std::set<std::string> moved;
    for (const auto& replaced : admitted.replaced) {
        if (moveSettings(replaced, peer.fingerprint)) moved.insert(replaced);
        denied_.insert(replaced);
    }
    if (!moved.empty() && persistSettled) {
        try {
            persistSettled(moved);
        } catch (...) {
        }
    }
    peers = std::move(admitted.peers);
    if (!admitted.replaced.empty()) {
        status = std::string("Replaced the earlier pairing of this device.");
        notifyPeersChanged();
    }
}

void LocalPairingController::removePeer(const std::string& fingerprint) {
    auto list = peers.get();
    const auto before = list.size();
    std::erase_if(list, [&](const auto& p) { return p.fingerprint == fingerprint; });
    if (list.size() != before) peers = std::move(list);
}

void LocalPairingController::rejectExpiredApproval(const TrustedConnectionPeer& peer) {
    denied_.insert(peer.fingerprint);
    const auto& list = peers.get();
    if (std::none_of(list.begin(), list.end(), [&](const auto& p) { return p.fingerprint == peer.fingerprint; })) {
        peers.modify([&](auto& l) { l.push_back(peer); });
    }
    notifyPeersChanged();
    invalidate(PairingRefusal::expired);
    try {
        persistRevocation_(peer.fingerprint);
    } catch (...) {
        error = std::string(
            "Pairing expired. Access is blocked, but trust removal could not be saved. Retry Forget before restarting the app.");
        changed();
        return;
    }
    removePeer(peer.fingerprint);
    error = std::string("Pairing expired before it could finish. Create a new code.");
    changed();
}

std::optional<std::string> LocalPairingController::beginUSB(const std::string& expectedFingerprint,
                                                            const std::string& deviceName,
                                                            const std::optional<std::string>& replacing) {
    if (qrPayload.get() || candidateFingerprint.get() || usbExpectedFingerprint_ ||
        !UnicodeText::isLowerHex64(expectedFingerprint)) {
        return std::nullopt;
    }
    begin();
    if (!qrPayload.get()) return std::nullopt;
    usbExpectedFingerprint_ = expectedFingerprint;
    usbDeviceName = deviceName;
    usbReplacing = replacing;
    changed();
    return qrPayload.get();
}

void LocalPairingController::finishUSBPairing(bool approved) {
    if (!usbExpectedFingerprint_) return;
    const auto expected = *usbExpectedFingerprint_;
    usbExpectedFingerprint_.reset();
    usbDeviceName = std::nullopt;
    usbReplacing = std::nullopt;
    if (onUSBPairingEnded) onUSBPairingEnded(expected, approved);
}

}  // namespace tandril
