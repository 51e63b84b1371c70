#pragma once
#include <array>
#include <cstdint>

#include "platform/common/Bytes.h"
#include "platform/crypto/Crypto.h"
#include "secure-frame/CorvaneMode.h"
#include "secure-frame/FrameDirection.h"
#include "secure-frame/Handshake.h"

namespace tandril {

// Seals or opens the frames of one direction of one lane, in strict order, within the per-handshake
// limits. One object per direction; not for concurrent use.
class SecureFrameCodec {
public:
    SecureFrameCodec(const Handshake& handshake, FrameDirection direction);
    SecureFrameCodec(const SecureFrameCodec&) = delete;
    SecureFrameCodec& operator=(const SecureFrameCodec&) = delete;

    CorvaneMode mode() const { return mode_; }
    FrameDirection direction() const { return direction_; }
    std::uint64_t nextSequence() const { return nextSequence_; }
    std::uint64_t processedBytes() const { return processedBytes_; }

    // The whole frame, length field included. Throws SecureProtocolError (limits) or
    // crypto::CryptoError (cipher).
    Bytes seal(ByteView plaintext);
    // The same frame written into `frame`, whose capacity is kept: a lane that reuses one buffer
    // allocates nothing per frame. `plaintext` must not lie inside `frame`.
    void sealInto(Bytes& frame, ByteView plaintext);
    // The bytes before a frame's plaintext (the length field and the header) and after it (the tag).
    static constexpr std::size_t headLength = 15, tagLength = 16;
    // Seals a frame laid out in place: `frame` is headLength bytes of room, the plaintext, then
    // tagLength bytes of room; the head and tag are written and the plaintext encrypted where it is.
    void sealInPlace(MutableByteView frame);
    // One whole frame, length field included. Throws SecureProtocolError, or crypto::CryptoError
    // when the frame does not authenticate.
    Bytes open(ByteView frame);
    // The same checks and order, decrypting inside the caller's frame buffer: no allocation. The
    // result views the plaintext within `frame`; after a failure the frame's ciphertext is wiped.
    MutableByteView openInPlace(MutableByteView frame);

    // Moves the counters forward without sealing, for tests of the session limits.
    void advanceForTesting(std::uint64_t nextSequence, std::uint64_t processedBytes) {
        nextSequence_ = nextSequence;
        processedBytes_ = processedBytes;
    }

private:
    crypto::AesGcm::Nonce nonce(std::uint64_t sequence) const;
    // Checks steps 1 to 5 of opening; the ciphertext length.
    std::size_t checkFrame(ByteView frame) const;

    CorvaneMode mode_;
    FrameDirection direction_;
    // Declared before the cipher: its initialiser fills them.
    std::uint8_t p0_ = 0, p1_ = 0, p2_ = 0, p3_ = 0;
    crypto::AesGcm cipher_;
    std::uint64_t nextSequence_ = 0;
    std::uint64_t processedBytes_ = 0;
};

}  // namespace tandril
