#include "control-link/IdentityServerHandshake.h"

#include <algorithm>

#include "control-link/ConnectionError.h"
#include "control-link/IdentityWire.h"
#include "secure-frame/LinkLabels.h"

namespace tandril {

std::string_view role(PairingRefusal refusal) {
    switch (refusal) {
        case PairingRefusal::declined: return LinkLabels::identityPairingDeclined;
        case PairingRefusal::expired: return LinkLabels::identityPairingExpired;
        case PairingRefusal::failed: return LinkLabels::identityPairingFailed;
    }
    return LinkLabels::identityPairingDeclined;
}

std::string_view role(LinkRefusal refusal) {
    switch (refusal) {
        case LinkRefusal::unknownPeer: return LinkLabels::identityUnknownPeer;
        case LinkRefusal::paused: return LinkLabels::identityPaused;
    }
    return LinkLabels::identityUnknownPeer;
}

namespace {

Bytes labelled(std::string_view role, ByteView transcript) {
    Bytes input = IdentityWire::label(role);
    input.insert(input.end(), transcript.begin(), transcript.end());
    return input;
}

Bytes ack(const crypto::SecretBytes& secret, std::string_view role, ByteView transcript) {
    crypto::Digest mac = crypto::hmacSha256(secret.view(), labelled(role, transcript));
    return Bytes(mac.begin(), mac.end());
}

// Erases the secret on every way out of finish() unless it was handed out.
struct SecretEraser {
    crypto::SecretBytes& secret;
    ~SecretEraser() { secret.clear(); }
};

}  // namespace

IdentityServerHandshake::IdentityServerHandshake(ByteView hello, const crypto::P256SigningKey& identity) {
    if (hello.size() != IdentityWire::helloLength || asString(hello.first(4)) != IdentityWire::magic ||
        (hello[4] != IdentityWire::linkVersion && hello[4] != IdentityWire::pairingVersion) || hello[5] < 1 ||
        hello[5] > 3)
        throw ConnectionError::malformed();
    hello_.assign(hello.begin(), hello.end());
    mode_ = hello[5];
    invitationToken_.assign(hello.begin() + 6, hello.begin() + 38);
    const bool pairing = hello[4] == IdentityWire::pairingVersion;
    if (!pairing && std::any_of(invitationToken_.begin(), invitationToken_.end(), [](std::uint8_t b) { return b != 0; }))
        throw ConnectionError::authentication();

    Bytes macKey = identity.publicKey().x963Representation();
    if (pairing) pairingContext_ = IdentityWire::pairingContext(hello, IdentityWire::fingerprint(macKey));

    ByteView deviceKey = hello.subspan(70, 65);
    peerKey_ = crypto::P256PublicKey::fromX963(deviceKey);
    if (!peerKey_) throw crypto::CryptoError("device signing key is not a P-256 point");
    peerFingerprint_ = IdentityWire::fingerprint(deviceKey);

    crypto::P256KeyAgreementKey ephemeral = crypto::P256KeyAgreementKey::generate();
    std::optional<crypto::P256PublicKey> deviceEphemeral = crypto::P256PublicKey::fromX963(hello.subspan(135, 65));
    if (!deviceEphemeral) throw crypto::CryptoError("device agreement key is not a P-256 point");

    Bytes fixed = macKey;
    Bytes ephemeralPublic = ephemeral.publicKey().x963Representation();
    fixed.insert(fixed.end(), ephemeralPublic.begin(), ephemeralPublic.end());
    Bytes nonce = IdentityWire::random(32);
    fixed.insert(fixed.end(), nonce.begin(), nonce.end());

    transcript_ = hello_;
    transcript_.insert(transcript_.end(), fixed.begin(), fixed.end());

    crypto::SecretBytes shared = ephemeral.sharedSecret(*deviceEphemeral);
    crypto::Digest salt = crypto::sha256(transcript_);
    Bytes info = IdentityWire::label(LinkLabels::identitySecret);
    info.push_back(mode_);
    secret_ = crypto::hkdfSha256(shared.view(), salt, info, 32);

    Bytes signature = identity.signature(labelled(LinkLabels::identityServerSignature, transcript_));
    response_ = std::move(fixed);
    Bytes field = IdentityWire::encodeSignature(signature);
    response_.insert(response_.end(), field.begin(), field.end());
}

IdentityServerHandshake::~IdentityServerHandshake() = default;

IdentityServerHandshake::Accepted IdentityServerHandshake::finish(ByteView finishMessage, const Authorizer& authorize) {
    if (completed_) throw ConnectionError::reused();
    completed_ = true;
    SecretEraser eraser{secret_};

    Bytes der = IdentityWire::signature(finishMessage);
    if (!peerKey_->isValidSignature(der, labelled(LinkLabels::identityClientSignature, transcript_)))
        throw ConnectionError::authentication();

    if (authorize(peerFingerprint_, mode_, invitationToken_)) {
        Accepted accepted;
        accepted.acknowledgement = ack(secret_, LinkLabels::identityAccepted, transcript_);
        accepted.secret = secret_;
        return accepted;
    }
    if (pairingContext_) {
        refusalAcknowledgement = ack(secret_, role(pairingRefusal), transcript_);
    } else if (linkRefusal) {
        refusalAcknowledgement = ack(secret_, role(*linkRefusal), transcript_);
    }
    throw ConnectionError::unauthorized();
}

}  // namespace tandril
