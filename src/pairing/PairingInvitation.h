#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/common/Bytes.h"
#include "platform/crypto/Crypto.h"
#include "platform/dispatch/Clock.h"

namespace tandril {

// One QR pairing invitation: a fresh one-time token, valid for 120 s on the uptime clock. The token
// appears only in the QR text and is never logged.
class PairingInvitation {
public:
    static constexpr Seconds lifetime = 120.0;

    // Throws ConnectionError: malformed for a bad fingerprint, storage when the generator fails.
    explicit PairingInvitation(std::string fingerprint, Seconds now = uptimeNow());
    PairingInvitation(const PairingInvitation&) = delete;
    PairingInvitation& operator=(const PairingInvitation&) = delete;

    ByteView token() const { return token_.view(); }
    const std::string& fingerprint() const { return fingerprint_; }

    std::string qrPayload() const { return qrPayload({}); }
    std::string qrPayload(const std::vector<std::string>& networks) const;
    void cancel();
    // True exactly once, for the first proof that is the token's HMAC over a context aimed at this
    // Mac and the version-2 protocol, before the invitation expires.
    bool consume(ByteView proof, ByteView context, Seconds now = uptimeNow());

private:
    crypto::SecretBytes token_;
    std::string fingerprint_;
    Seconds expires_;
    bool consumed_ = false;
    std::mutex lock_;
};

}  // namespace tandril
