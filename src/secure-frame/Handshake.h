#pragma once
#include <array>
#include <cstdint>

#include "platform/common/Bytes.h"
#include "platform/crypto/Crypto.h"
#include "secure-frame/CorvaneMode.h"
#include "secure-frame/FrameDirection.h"
#include "secure-frame/PairingSecret.h"

namespace tandril {

// The facts both ends of a lane agree on after the hellos: secret, mode and the two nonces. From
// them come the proofs that each side holds the secret and the per-direction frame keys.
class Handshake {
public:
    using Nonce = std::array<std::uint8_t, 32>;

    struct Material {
        crypto::SecretBytes key;  // 32-byte AES-256-GCM key
        std::array<std::uint8_t, 4> noncePrefix{};
    };

    // Throws SecureProtocolError unless both nonces have exactly 32 bytes.
    Handshake(PairingSecret secret, CorvaneMode mode, ByteView clientNonce, ByteView serverNonce);
    // 32 bytes from the secure random generator; throws SecureProtocolError when it fails.
    static Nonce randomNonce();

    const PairingSecret& secret() const { return secret_; }
    CorvaneMode mode() const { return mode_; }
    const Nonce& clientNonce() const { return clientNonce_; }
    const Nonce& serverNonce() const { return serverNonce_; }

    Bytes clientHello() const;   // 38 bytes
    Bytes serverHello() const;   // 70 bytes
    crypto::Digest serverProof() const;
    crypto::Digest clientProof() const;
    crypto::Digest clientFinish() const { return clientProof(); }

    // Constant-time; a value of the wrong length is false. Never throw.
    bool verifyServerProof(ByteView received) const;
    bool verifyClientProof(ByteView received) const;

    Material material(FrameDirection direction) const;

private:
    Bytes proofInput(std::string_view role) const;
    Bytes hello(ByteView nonce) const;

    PairingSecret secret_;
    CorvaneMode mode_;
    Nonce clientNonce_{};
    Nonce serverNonce_{};
};

}  // namespace tandril
