#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/common/Bytes.h"
#include "platform/net/Socket.h"
#include "support/link/DeviceLane.h"

// The phone's side of the mirror lane, written from the wire description: the lane handshake in
// mirror mode, then sealed frames in both directions over one TCP connection.
namespace tandril::test {

class MirrorDevice {
public:
    static constexpr std::uint8_t mirrorMode = 1;

    // Connects to 127.0.0.1:`port` and runs the handshake with `secret`. Nothing when the socket
    // cannot connect or the helper's hello does not verify (a wrong secret shows here).
    static std::unique_ptr<MirrorDevice> connect(std::uint16_t port, ByteView secret, Seconds timeout = 5);
    // The same to `host` (an IPv4 literal): a helper that admits only peers off the loopback.
    static std::unique_ptr<MirrorDevice> connect(const std::string& host, std::uint16_t port, ByteView secret,
                                                 Seconds timeout = 5);

    net::Fd& socket() { return socket_; }
    DeviceFrameCodec& sender() { return sender_; }

    // Seals one plaintext with the next sequence number and writes it.
    bool send(ByteView plaintext);
    bool sendRaw(ByteView bytes);
    // Opens the next frame from the helper; nothing on time-out, end of stream or a bad frame.
    std::optional<Bytes> receive(Seconds timeout = 5);
    // Receives until a frame equal to `wanted` arrives (others are kept in `seen`).
    bool awaitFrame(const Bytes& wanted, Seconds timeout = 5);
    // True when the helper closes the connection within `timeout`.
    bool awaitClosed(Seconds timeout = 5);

    std::vector<Bytes> seen;

    // Plaintexts the phone sends.
    static Bytes streamConfiguration(std::uint16_t width, std::uint16_t height, std::uint8_t format = 1);
    static Bytes accessUnit(std::uint64_t ptsUs, ByteView annexB);
    static Bytes clipboardText(std::string_view text);
    static Bytes inputCapability(std::uint8_t status, std::uint32_t epoch, std::uint16_t width, std::uint16_t height);

private:
    MirrorDevice(net::Fd socket, DeviceFrameCodec sender, DeviceFrameCodec receiver);
    net::Fd socket_;
    DeviceFrameCodec sender_;
    DeviceFrameCodec receiver_;
};

// The first `count` bytes of a client hello in mirror mode (for malformed-hello cases).
Bytes mirrorClientHello(std::uint8_t mode = MirrorDevice::mirrorMode);

}  // namespace tandril::test
