#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/common/Bytes.h"
#include "platform/crypto/Crypto.h"
#include "platform/net/Socket.h"
#include "support/link/DeviceIdentity.h"

// The device's end of a control channel: seals with the device's direction (0), opens the Mac's
// (1), frames with a 4-byte big-endian length. Written from the wire description on its own.
namespace tandril::test {

class DeviceControlChannel {
public:
    DeviceControlChannel(net::Fd socket, ByteView secret);

    // One sealed packet (counter, ciphertext, tag) of the device's direction, without the length.
    Bytes sealNext(ByteView plaintext);
    bool sendPlaintext(ByteView plaintext);
    bool send(const nlohmann::json& message) { return sendPlaintext(asBytes(message.dump())); }
    // Writes bytes as they are (framing faults).
    bool sendRaw(ByteView bytes);

    // The next message from the Mac; nullopt on close, time-out or a packet that does not open.
    std::optional<Bytes> receivePlaintext(Seconds timeout = 5);
    std::optional<nlohmann::json> receive(Seconds timeout = 5);
    // Skips messages until one of `type` arrives.
    std::optional<nlohmann::json> receiveType(const std::string& type, Seconds timeout = 5);
    // True when the Mac ends the connection within `timeout` (messages before that are skipped).
    bool closedByMac(Seconds timeout = 5);

    net::Fd& socket() { return socket_; }
    void stopReading() { net::shutdownBoth(socket_); }

private:
    net::Fd socket_;
    crypto::SecretBytes sendKey_;
    crypto::SecretBytes receiveKey_;
    std::uint64_t sendCounter_ = 0;
    std::uint64_t receiveCounter_ = 0;
};

// Connects to 127.0.0.1:`port`, writes `preamble` if given, and links as `device` (a link request).
struct DeviceLinkAttempt {
    DeviceIdentityHandshake::Outcome outcome;
    std::optional<DeviceControlChannel> channel;  // when accepted
};
DeviceLinkAttempt linkDevice(std::uint16_t port, const DeviceIdentity& device,
                             std::optional<Bytes> preamble = std::nullopt, Seconds timeout = 5);
// The same for a pairing request with an invitation token.
DeviceLinkAttempt pairDevice(std::uint16_t port, const DeviceIdentity& device, const std::string& macFingerprint,
                             ByteView token, std::optional<Bytes> preamble = std::nullopt, Seconds timeout = 5);

}  // namespace tandril::test
