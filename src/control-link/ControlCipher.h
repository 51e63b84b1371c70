#pragma once
#include <cstdint>

#include "platform/common/Bytes.h"
#include "platform/crypto/Crypto.h"

namespace tandril {

// Seals or opens the control packets of one direction (1: Mac to device, 0: device to Mac), each
// bound to its direction and counter, in strict order. Not for concurrent use.
class ControlCipher {
public:
    static constexpr std::size_t maxPacket = 65'536;
    static constexpr std::size_t overhead = 24;  // counter and tag
    static constexpr std::size_t maxPlaintext = maxPacket - overhead;
    static constexpr std::uint64_t counterLimit = 4'294'967'296ULL;

    // Throws ConnectionError::malformed unless the secret has 32 bytes and direction is 0 or 1.
    ControlCipher(ByteView secret, std::uint8_t direction);

    std::uint8_t direction() const { return direction_; }
    std::uint64_t sequence() const { return sequence_; }

    // Throws ConnectionError (malformed: too long; expired: counters used up) or crypto::CryptoError.
    Bytes seal(ByteView plaintext);
    // Throws ConnectionError (authentication: size or counter; expired) or crypto::CryptoError when
    // the packet does not authenticate.
    Bytes open(ByteView packet);

    // For tests that need the counter limit without sealing four billion packets.
    void setSequenceForTesting(std::uint64_t sequence) { sequence_ = sequence; }

private:
    std::uint64_t counter() const;

    crypto::AesGcm cipher_;
    std::uint8_t direction_;
    std::uint64_t sequence_ = 0;
};

}  // namespace tandril
