#pragma once
#include "platform/common/Bytes.h"
#include "platform/crypto/Crypto.h"

namespace tandril {

// A lane secret: exactly 32 bytes, wiped when released. Keys the handshake proofs and the frame
// keys; it never travels on the lane.
class PairingSecret {
public:
    static constexpr std::size_t length = 32;

    // Throws SecureProtocolError unless `bytes` has exactly 32 bytes.
    explicit PairingSecret(ByteView bytes);
    // 32 bytes from the secure random generator; throws SecureProtocolError when it fails.
    static PairingSecret random();

    ByteView bytes() const { return bytes_.view(); }
    bool operator==(const PairingSecret& other) const { return bytes_ == other.bytes_; }

private:
    crypto::SecretBytes bytes_;
};

}  // namespace tandril
