#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/camera/protocol/CameraControlCodec.h"
#include "app/camera/protocol/CameraUSBProtocol.h"
#include "app/camera/receive/CameraFrameOutput.h"
#include "platform/common/Bytes.h"
#include "platform/net/Socket.h"
#include "support/link/DeviceLane.h"

namespace tandril {
struct PhoneStream;
}

// The phone's side of a camera run: the camera-* control messages, the media connection with its
// camera-mode handshake and "QVCAM1" packets of real H.264 made in the test, over Wi-Fi (its own
// TCP connection) or a cable lane (the lane token, the bootstrap, "QVCREADY", then sealed records).
namespace tandril::test {

// What the phone does with its media connection.
enum class PhoneMedia {
    stream,          // hello, parameter sets, every picture, then end
    streamNoEnd,     // as stream, then the connection stays open and silent
    streamOn,        // network, paced: as streamNoEnd, the pictures over and over until the computer hangs up
    neverConnect,    // no media connection at all
    wrongMode,       // the handshake in another link mode
    errorPacket,     // hello, then an error packet
    noPictures,      // hello and parameter sets, then only orientation changes, one every 0.5 s
    replayPacket,    // hello, parameter sets, then the parameter sets again under the same ordinal
    statusError,     // cable only: hello, then a camera-status error with code 3
    badParameterSets,  // hello, then parameter sets no decoder takes (an SPS of two bytes)
};

// Packets of a phone stream for `binding`'s media session: hello, config, one access unit per
// picture (`pictures` of them, 1280x720), then end when `withEnd`.
std::vector<CameraPacket> phonePackets(const CameraControlBinding& binding, int pictures, bool withEnd);
// The same with the pictures of `stream`.
std::vector<CameraPacket> phonePackets(const CameraControlBinding& binding, const PhoneStream& stream, bool withEnd);

// A frame output that keeps count; `stallAfter` frames are taken, then every submit throws.
class CountingOutput final : public CameraFrameOutput {
public:
    explicit CountingOutput(int stallAfter = -1, bool closeFails = false)
        : stallAfter_(stallAfter), closeFails_(closeFails) {}
    void submit(const CameraSample& sample, const CameraSessionID& session) override;
    void close() override { closed_ = true; }
    bool closeFailed() const override { return closeFails_; }
    // Notes the thread that asked; frames submitted on it are counted apart.
    bool raiseFeedingThread() override;
    int frames() const { return frames_; }
    int framesFromTheRaisedThread() const { return raisedFrames_; }
    bool closed() const { return closed_; }

private:
    std::atomic<int> frames_{0};
    std::atomic<int> raisedFrames_{0};
    std::atomic<std::thread::id> raised_{};
    std::atomic<bool> closed_{false};
    int stallAfter_;
    bool closeFails_;
};

// The phone on the control channel and its media connection over Wi-Fi. `reply` delivers a
// message to the computer; the test routes it to the session on the main queue.
class WifiCameraPhone {
public:
    using Reply = std::function<void(const CameraControlMessage&)>;
    WifiCameraPhone(Reply reply, PhoneMedia media = PhoneMedia::stream, int pictures = 12);
    ~WifiCameraPhone();

    // A message the computer sent: camera-prepare is answered with awaiting-consent and ready,
    // camera-start opens the media connection.
    void receive(const CameraControlMessage& message);
    // Everything the computer sent, as "type[ state][ code]" (camera-start as "camera-start").
    std::vector<std::string> heard() const;
    bool answerReady = true;
    // Seconds between access units (0: as fast as the socket takes them).
    double pace = 0;
    // Waits for the media thread.
    void join();

private:
    void stream(std::uint16_t port, Bytes secret, CameraControlBinding binding);

    Reply reply_;
    PhoneMedia media_;
    int pictures_;
    mutable std::mutex lock_;
    std::vector<std::string> heard_;
    std::thread connection_;
    std::atomic<bool> quit_{false};
};

// The phone on a cable camera lane: presents the lane token, reads the marker and bootstrap,
// answers "QVCREADY" (or `readyMarker`), runs the handshake, then sends its capabilities and the
// packets as sealed records. Everything on a thread of its own.
class LaneCameraPhone {
public:
    LaneCameraPhone(std::uint16_t port, Bytes token, PhoneMedia media = PhoneMedia::stream, int pictures = 12);
    // The phone as the cable tool connects it on its own run: the bootstrap came through the tool,
    // so the connection starts with the handshake.
    LaneCameraPhone(std::uint16_t port, CameraUSBBootstrap known, PhoneMedia media = PhoneMedia::stream,
                    int pictures = 12);
    // The same on a connection that already runs to the computer (a cable link the tool relays).
    LaneCameraPhone(net::Fd connected, CameraUSBBootstrap known, PhoneMedia media = PhoneMedia::stream,
                    int pictures = 12);
    // The phone on a camera lane that the cable tool relays to the computer (mux channel 3): the
    // tool presented the lane token, so the connection starts with the marker and bootstrap.
    LaneCameraPhone(net::Fd relayed, PhoneMedia media = PhoneMedia::stream, int pictures = 12);
    ~LaneCameraPhone();
    // Encodes what a phone of `pictures` sends, which each process does once: a test whose phone is
    // made only once a window for it has opened (the cable tool's own run) calls it first, so the
    // encoding on a loaded machine does not take the window's time.
    static void prepare(int pictures = 12);
    void join();
    // The bootstrap record as read, once read.
    std::optional<CameraUSBBootstrap> bootstrap() const;
    Bytes readyMarker{'Q', 'V', 'C', 'R', 'E', 'A', 'D', 'Y'};
    bool answer = true;  // false: reads the bootstrap and never answers
    // Seconds between access units (0: as fast as the connection takes them); a paced phone stamps
    // its pictures on its own clock as it takes them.
    double pace = 0;
    // Pictures to send in place of the solid colours, set before `begin`.
    std::shared_ptr<const PhoneStream> stream;
    // Called on the phone's thread right before each picture's record is written, with its index.
    std::function<void(std::size_t picture)> onPicture;
    void begin();

private:
    void run();
    static std::optional<CameraUSBBootstrap> readBootstrap(const net::Fd& socket);
    // Reads the computer's records until its capabilities; false when the lane fails or lies.
    bool awaitCapabilities(const net::Fd& socket, DeviceFrameCodec& receiver);

    std::uint16_t port_ = 0;
    net::Fd connected_;
    Bytes token_;
    PhoneMedia media_;
    int pictures_;
    mutable std::mutex lock_;
    std::optional<CameraUSBBootstrap> bootstrap_;
    std::thread thread_;
    std::atomic<bool> quit_{false};
};

}  // namespace tandril::test
