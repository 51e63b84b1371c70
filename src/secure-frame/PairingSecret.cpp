#include "secure-frame/PairingSecret.h"

#include <array>
#include <string>

#include "secure-frame/SecureProtocolError.h"

namespace tandril {

PairingSecret::PairingSecret(ByteView bytes) {
    if (bytes.size() != length) throw SecureProtocolError("pairing secret must be exactly 32 bytes");
    bytes_ = crypto::SecretBytes(bytes);
}

PairingSecret PairingSecret::random() {
    std::array<std::uint8_t, length> buffer{};
    int status = crypto::randomBytes(buffer);
    if (status != 0) {
        crypto::wipe(buffer);
        throw SecureProtocolError("secure random generation failed: " + std::to_string(status));
    }
    PairingSecret secret(buffer);
    crypto::wipe(buffer);
    return secret;
}

}  // namespace tandril
