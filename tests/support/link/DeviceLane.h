#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "platform/common/Bytes.h"
#include "platform/crypto/Crypto.h"
#include "platform/net/Socket.h"

// The device's side of a secure lane, written from the wire description on its own (not with the
// app's types), so that tests catch a layout the two sides would not share.
namespace tandril::test {

// Seals or opens the frames of one direction (0: device to Mac, 1: Mac to device).
class DeviceFrameCodec {
public:
    DeviceFrameCodec(ByteView secret, std::uint8_t mode, ByteView clientNonce, ByteView serverNonce,
                     std::uint8_t direction);

    // Seals with the next sequence number.
    Bytes seal(ByteView plaintext);
    // Seals with any sequence number and header bytes, for replay and tamper cases.
    Bytes sealRaw(ByteView plaintext, std::uint64_t sequence, std::uint8_t version, std::uint8_t mode,
                  std::uint8_t direction);
    // Opens the next frame; nullopt when anything is wrong.
    std::optional<Bytes> open(ByteView frame);
    std::uint64_t nextSequence() const { return sequence_; }

private:
    crypto::SecretBytes key_;
    std::array<std::uint8_t, 4> prefix_{};
    std::uint8_t mode_;
    std::uint8_t direction_;
    std::uint64_t sequence_ = 0;
};

// The client of the lane handshake.
class DeviceLaneClient {
public:
    DeviceLaneClient(ByteView secret, std::uint8_t mode);

    Bytes clientHello() const;
    // Checks the 70-byte server hello; the client finish, or nullopt when it does not verify.
    std::optional<Bytes> acceptServerHello(ByteView serverHello);
    // After acceptServerHello: device-to-Mac and Mac-to-device codecs.
    DeviceFrameCodec sender() const;
    DeviceFrameCodec receiver() const;

    // The whole exchange over a socket; false when the Mac's hello is wrong or the socket fails.
    bool run(const net::Fd& socket, Seconds deadline);

    // HMAC over label, role, mode and both nonces (what the two proofs are).
    static crypto::Digest proof(ByteView secret, std::string_view role, std::uint8_t mode, ByteView clientNonce,
                                ByteView serverNonce);

private:
    crypto::SecretBytes secret_;
    std::uint8_t mode_;
    std::array<std::uint8_t, 32> clientNonce_{};
    std::array<std::uint8_t, 32> serverNonce_{};
};

}  // namespace tandril::test
