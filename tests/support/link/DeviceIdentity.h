#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/common/Bytes.h"
#include "platform/crypto/Crypto.h"
#include "platform/net/Socket.h"

// The device's side of the identity handshake: its long-term key, the signed hello for a link or a
// pairing request, the check of the Mac's response, the finish and the reading of the verdict.
// Written from the wire description with the crypto primitives directly.
namespace tandril::test {

class DeviceIdentity {
public:
    DeviceIdentity();
    explicit DeviceIdentity(crypto::P256SigningKey key);
    const crypto::P256SigningKey& key() const { return key_; }
    Bytes publicKey() const;
    std::string fingerprint() const;

private:
    crypto::P256SigningKey key_;
};

class DeviceIdentityHandshake {
public:
    enum class Verdict { accepted, pairingDeclined, pairingExpired, pairingFailed, unknownPeer, paused, unrecognised };

    // A link request (version 1, zero proof field).
    static DeviceIdentityHandshake link(const DeviceIdentity& device, std::uint8_t mode = 1);
    // A pairing request (version 2) whose proof is keyed with the invitation token and bound to the
    // Mac's fingerprint.
    static DeviceIdentityHandshake pairing(const DeviceIdentity& device, const std::string& macFingerprint,
                                           ByteView token, std::uint8_t mode = 1);

    const Bytes& hello() const { return hello_; }
    Bytes& mutableHello() { return hello_; }  // for tampering

    // Checks the Mac's response (its signature over the transcript) and derives the secret; the
    // finish to send, or nullopt when the response is wrong.
    std::optional<Bytes> acceptResponse(ByteView response);
    Verdict verdict(ByteView acknowledgement) const;
    const crypto::SecretBytes& secret() const { return secret_; }
    const std::string& macFingerprint() const { return macFingerprint_; }

    struct Outcome {
        bool responseValid = false;
        std::optional<Verdict> verdict;  // none: the Mac closed without an acknowledgement
    };
    // The whole exchange over a socket; the finish goes `answerDelay` after the response came (a
    // busy phone's time to answer), unless the Mac closes the connection meanwhile.
    Outcome run(const net::Fd& socket, Seconds deadline, Seconds answerDelay = 0);

    // The pairing context as the device computes it.
    static Bytes pairingContext(ByteView hello, const std::string& macFingerprint);

private:
    DeviceIdentityHandshake(const DeviceIdentity& device, std::uint8_t version, std::uint8_t mode);

    const DeviceIdentity* device_;
    crypto::P256KeyAgreementKey ephemeral_;
    Bytes hello_;
    Bytes transcript_;
    crypto::SecretBytes secret_;
    std::string macFingerprint_;
};

}  // namespace tandril::test
