#include "secure-frame/SecureFrameCodec.h"

#include <algorithm>
#include <cstring>

#include "platform/common/BigEndian.h"
#include "secure-frame/SecureProtocolError.h"
#include "secure-frame/SecureWire.h"

namespace tandril {

namespace {

crypto::AesGcm keyedCipher(const Handshake& handshake, FrameDirection direction,
                           std::array<std::uint8_t, 4>& prefix) {
    Handshake::Material material = handshake.material(direction);
    prefix = material.noncePrefix;
    return crypto::AesGcm(material.key.view());
}

void putBe64(std::uint8_t* out, std::uint64_t value) {
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

// memcpy's string-move path for mid-sized blocks is several times slower when the destination lies
// a few bytes past the source modulo a page, which the 15-byte frame prefix makes common; plain
// 32-byte vector moves do not care.
void copyPlaintext(std::uint8_t* destination, const std::uint8_t* source, std::size_t count) {
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        std::uint8_t block[32];
        std::memcpy(block, source + i, 32);
        std::memcpy(destination + i, block, 32);
    }
    if (i < count) std::memcpy(destination + i, source + i, count - i);
}

}  // namespace

SecureFrameCodec::SecureFrameCodec(const Handshake& handshake, FrameDirection direction)
    : mode_(handshake.mode()), direction_(direction), cipher_([&] {
          std::array<std::uint8_t, 4> prefix{};
          crypto::AesGcm cipher = keyedCipher(handshake, direction, prefix);
          p0_ = prefix[0];
          p1_ = prefix[1];
          p2_ = prefix[2];
          p3_ = prefix[3];
          return cipher;
      }()) {}

crypto::AesGcm::Nonce SecureFrameCodec::nonce(std::uint64_t sequence) const {
    crypto::AesGcm::Nonce nonce{p0_, p1_, p2_, p3_};
    putBe64(nonce.data() + 4, sequence);
    return nonce;
}

Bytes SecureFrameCodec::seal(ByteView plaintext) {
    Bytes frame;
    sealInto(frame, plaintext);
    return frame;
}

void SecureFrameCodec::sealInto(Bytes& frame, ByteView plaintext) {
    if (plaintext.size() > SecureWire::maxPlaintext) throw SecureProtocolError("plaintext exceeds 4 MiB limit");
    // One buffer at its final size; the plaintext is copied straight into place and sealed there.
    const std::size_t n = plaintext.size();
    frame.resize(headLength + n + tagLength);
    if (n) copyPlaintext(frame.data() + headLength, plaintext.data(), n);
    sealInPlace(frame);
}

void SecureFrameCodec::sealInPlace(MutableByteView frame) {
    static_assert(headLength == 4 + SecureWire::headerLength && tagLength == SecureWire::tagLength);
    if (frame.size() < headLength + tagLength) throw SecureProtocolError("frame is too short");
    const std::size_t n = frame.size() - headLength - tagLength;
    if (n > SecureWire::maxPlaintext) throw SecureProtocolError("plaintext exceeds 4 MiB limit");
    if (nextSequence_ >= SecureWire::maxPacketsPerSession || processedBytes_ + n > SecureWire::maxPlaintextBytesPerSession)
        throw SecureProtocolError("session packet/byte limit reached; rehandshake required");
    storeBigEndian(frame.data(), static_cast<std::uint32_t>(n + SecureWire::headerLength + SecureWire::tagLength));
    frame[4] = SecureWire::version;
    frame[5] = rawValue(mode_);
    frame[6] = rawValue(direction_);
    putBe64(frame.data() + 7, nextSequence_);
    crypto::AesGcm::Tag tag = cipher_.sealInPlace(nonce(nextSequence_), ByteView(frame.data() + 4, SecureWire::headerLength),
                                                  frame.subspan(headLength, n));
    std::memcpy(frame.data() + headLength + n, tag.data(), tag.size());
    nextSequence_ += 1;
    processedBytes_ += n;
}

std::size_t SecureFrameCodec::checkFrame(ByteView frame) const {
    constexpr std::size_t overhead = 4 + SecureWire::headerLength + SecureWire::tagLength;
    if (frame.size() < overhead) throw SecureProtocolError("frame is too short");
    const std::uint32_t length = loadBigEndian<std::uint32_t>(frame.data());
    if (length > SecureWire::maxFrameLength || length != frame.size() - 4)
        throw SecureProtocolError("invalid frame length");
    if (frame[4] != SecureWire::version || frame[5] != rawValue(mode_) || frame[6] != rawValue(direction_))
        throw SecureProtocolError("version, mode, or direction mismatch");
    const std::uint64_t sequence = loadBigEndian<std::uint64_t>(frame.data() + 7);
    if (sequence != nextSequence_ || sequence >= SecureWire::maxPacketsPerSession)
        throw SecureProtocolError("replayed or out-of-order frame");
    const std::size_t n = length - SecureWire::headerLength - SecureWire::tagLength;
    if (processedBytes_ + n > SecureWire::maxPlaintextBytesPerSession)
        throw SecureProtocolError("session byte limit reached; rehandshake required");
    return n;
}

Bytes SecureFrameCodec::open(ByteView frame) {
    const std::size_t n = checkFrame(frame);
    crypto::AesGcm::Tag tag{};
    std::copy_n(frame.data() + frame.size() - SecureWire::tagLength, SecureWire::tagLength, tag.begin());
    Bytes plaintext(frame.begin() + 15, frame.begin() + 15 + static_cast<std::ptrdiff_t>(n));
    if (!cipher_.openInPlace(nonce(nextSequence_), frame.subspan(4, SecureWire::headerLength), plaintext, tag))
        throw crypto::CryptoError("authentication failure");
    nextSequence_ += 1;
    processedBytes_ += n;
    return plaintext;
}

MutableByteView SecureFrameCodec::openInPlace(MutableByteView frame) {
    const std::size_t n = checkFrame(frame);
    crypto::AesGcm::Tag tag{};
    std::copy_n(frame.data() + frame.size() - SecureWire::tagLength, SecureWire::tagLength, tag.begin());
    MutableByteView body = frame.subspan(15, n);
    if (!cipher_.openInPlace(nonce(nextSequence_), ByteView(frame.data() + 4, SecureWire::headerLength), body, tag))
        throw crypto::CryptoError("authentication failure");
    nextSequence_ += 1;
    processedBytes_ += n;
    return body;
}

}  // namespace tandril
