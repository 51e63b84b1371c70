#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/common/Bytes.h"
#include "platform/dispatch/Clock.h"
#include "platform/net/Socket.h"
#include "support/link/DeviceLane.h"

// The device's side of a Duzu lane (mode 3): the handshake, sealed packets both ways and the
// heartbeat echo, written from the wire description.
namespace tandril::test {

class FlowDevice {
public:
    static constexpr std::uint8_t flowMode = 3;

    // Connects to 127.0.0.1:port and runs the handshake; nullptr when either fails.
    static std::unique_ptr<FlowDevice> connect(std::uint16_t port, ByteView secret, Seconds timeout = 5);

    net::Fd& socket() { return socket_; }
    DeviceFrameCodec& sender() { return sender_; }

    bool send(ByteView packet);
    bool sendRaw(ByteView bytes);
    // The next packet from the helper; heartbeats (0x07) are echoed first when `echo` is on and
    // counted in `pings`.
    std::optional<Bytes> receive(Seconds timeout = 5);
    // Packets until one starts with `opcode`; the others are kept in `seen`.
    std::optional<Bytes> awaitOpcode(std::uint8_t opcode, Seconds timeout = 5);
    // True once the helper closes the connection.
    bool awaitClosed(Seconds timeout = 5);

    // While the returned object lives the device answers pings from a thread of its own, as a
    // phone does whatever its user is doing; other packets wait there for receive(). Its owner
    // reads nothing from the device meanwhile.
    class Answering {
    public:
        explicit Answering(FlowDevice& device);
        ~Answering();
        Answering(const Answering&) = delete;
        Answering& operator=(const Answering&) = delete;

    private:
        FlowDevice& device_;
        std::atomic<bool> stopping_{false};
        std::thread thread_;
    };
    [[nodiscard]] std::unique_ptr<Answering> answerPingsMeanwhile();

    bool echo = true;
    int pings = 0;
    std::vector<Bytes> seen;

    static Bytes hello(bool sharedArrangement);
    static Bytes profile(std::string_view json);
    static Bytes focus(std::uint32_t epoch, std::uint32_t generation, std::uint8_t request);
    // A profile body with the six keys.
    static std::string profileJson(std::string_view uuid = "6F1D2C8A-4B3E-4D5F-9A7B-1C2D3E4F5A6B", int width = 1080,
                                   int height = 2400, int zoom = 100);

private:
    FlowDevice(net::Fd socket, DeviceFrameCodec sender, DeviceFrameCodec receiver);
    // One frame opened, a ping among them; nullopt when the stream ended or a frame was wrong.
    std::optional<Bytes> readPacket(Seconds deadline);
    // The ping's echo when `echo` is on; false when it could not be sent.
    bool answer(const Bytes& ping);

    net::Fd socket_;
    std::mutex sending_;  // the answering thread echoes while the owner sends
    std::deque<Bytes> held_;  // read by the answering thread, for receive()
    bool ended_ = false;      // the answering thread saw the stream end
    DeviceFrameCodec sender_;
    DeviceFrameCodec receiver_;
};

}  // namespace tandril::test
