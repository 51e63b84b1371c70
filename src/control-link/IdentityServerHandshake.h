#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/common/Bytes.h"
#include "platform/crypto/Crypto.h"

namespace tandril {

// Why a pairing request was refused; each has its own acknowledgement role word.
enum class PairingRefusal { declined, expired, failed };
// Why a link request was refused; a link refusal without a reason gets no acknowledgement.
enum class LinkRefusal { unknownPeer, paused };

std::string_view role(PairingRefusal refusal);
std::string_view role(LinkRefusal refusal);

// The Mac's side of one identity handshake, independent of any socket. Created from the device's
// hello (response and secret prepared at once), then finished once with the device's signature and
// a decision. Used on one thread; no lock.
class IdentityServerHandshake {
public:
    // Decides a request: (device fingerprint, mode, invitation proof field) -> admit. May throw.
    using Authorizer = std::function<bool(const std::string& fingerprint, std::uint8_t mode, ByteView invitationProof)>;

    struct Accepted {
        crypto::SecretBytes secret;  // 32 bytes
        Bytes acknowledgement;       // 32 bytes
    };

    // Throws ConnectionError (malformed, authentication, storage) or crypto::CryptoError for a key
    // that is not a P-256 point.
    IdentityServerHandshake(ByteView hello, const crypto::P256SigningKey& identity);
    ~IdentityServerHandshake();
    IdentityServerHandshake(const IdentityServerHandshake&) = delete;
    IdentityServerHandshake& operator=(const IdentityServerHandshake&) = delete;

    const Bytes& hello() const { return hello_; }
    const Bytes& response() const { return response_; }
    const std::string& peerFingerprint() const { return peerFingerprint_; }
    std::uint8_t mode() const { return mode_; }
    const Bytes& invitationToken() const { return invitationToken_; }
    // Present exactly for a pairing request.
    const std::optional<Bytes>& pairingContext() const { return pairingContext_; }

    PairingRefusal pairingRefusal = PairingRefusal::declined;
    std::optional<LinkRefusal> linkRefusal;
    // Installed by the socket driver: has the device hung up already?
    std::function<bool()> peerClosed;
    std::optional<Bytes> refusalAcknowledgement;

    // Verifies the device's finish (2-byte length and DER), asks `authorize` once, and returns the
    // secret and the acceptance acknowledgement. Throws ConnectionError: malformed, authentication,
    // unauthorized (refused; see refusalAcknowledgement), reused (second call); or what `authorize`
    // throws. The secret is erased however it ends, unless handed out.
    Accepted finish(ByteView finishMessage, const Authorizer& authorize);

private:
    Bytes hello_;
    Bytes response_;
    std::string peerFingerprint_;
    std::uint8_t mode_ = 0;
    Bytes invitationToken_;
    std::optional<Bytes> pairingContext_;
    Bytes transcript_;
    std::optional<crypto::P256PublicKey> peerKey_;
    crypto::SecretBytes secret_;
    bool completed_ = false;
};

}  // namespace tandril
