#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "app/camera/media/CameraMediaSockets.h"
#include "app/mic/PhoneMicWire.h"
#include "mirror/media/mic/MirrorMicFeed.h"
#include "secure-frame/PairingSecret.h"
#include "secure-frame/SecureFrameCodec.h"

namespace tandril {

// The authenticated microphone connection: one sealed frame at a time, phone to Mac.
class PhoneMicChannel {
public:
    // Length fields accepted: the secure header and tag around a 12- to 9,610-byte plaintext.
    static constexpr std::uint32_t minimumFrameLength = 39;
    static constexpr std::uint32_t maximumFrameLength = 9637;

    PhoneMicChannel(CameraSocketChannel channel, std::unique_ptr<SecureFrameCodec> codec,
                    std::shared_ptr<CameraSocketCancellation> cancellation);
    // The next frame's plaintext. Throws CameraSocketError or the codec's error; every failure
    // cancels the link first.
    Bytes receive(Seconds until);

private:
    CameraSocketChannel channel_;
    std::unique_ptr<SecureFrameCodec> codec_;
    std::shared_ptr<CameraSocketCancellation> cancellation_;
    Bytes frame_;
};

// One microphone link of one phone: opens an authenticated connection, hands each frame to a
// fresh feed and ends with exactly one cause. Its work runs on a thread of its own, which the
// receiver joins when it goes.
class PhoneMicReceiver {
public:
    struct Refused {
        PhoneMicWire::Reason reason;
        bool operator==(const Refused&) const = default;
    };
    enum class Simple { stopped, timeout, invalid, transport, ring };
    using End = std::variant<Refused, Simple>;

    using MakeFeed = std::function<std::unique_ptr<MirrorMicFeed>()>;
    using Open = std::function<PhoneMicChannel()>;

    struct Callbacks {
        // Wi-Fi only: the port and the secret for "mic-start", before the phone is waited for.
        std::function<void(std::uint16_t port, ByteView secret)> publish;
        std::function<void()> onFirstFrame;
        std::function<void(double uptime)> onFrame;
        std::function<void(End)> onEnd;
    };

    explicit PhoneMicReceiver(MakeFeed makeFeed);
    // Cancels and waits for the worker.
    ~PhoneMicReceiver();
    PhoneMicReceiver(const PhoneMicReceiver&) = delete;
    PhoneMicReceiver& operator=(const PhoneMicReceiver&) = delete;

    // The Wi-Fi link: a listener on every IPv4 interface and a fresh secret. Callbacks run on the
    // worker thread. Returns at once.
    void start(Callbacks callbacks, double handshakeDeadline = 10, double frameDeadline = 5);
    // The shared body with another way to open the connection (the cable lane's).
    void run(Callbacks callbacks, double frameDeadline, Open open);
    // Any thread, any number of times.
    void cancel();
    bool stopRequested() const;

    const std::shared_ptr<CameraSocketCancellation>& cancellation() const { return cancellation_; }

    // The server side of the microphone lane handshake.
    static PhoneMicChannel authenticate(int fd, const PairingSecret& secret, Seconds until,
                                        const std::shared_ptr<CameraSocketCancellation>& cancellation);

private:
    void body(const Callbacks& callbacks, double frameDeadline, const Open& open);

    std::shared_ptr<CameraSocketCancellation> cancellation_ = std::make_shared<CameraSocketCancellation>();
    MakeFeed makeFeed_;
    mutable std::mutex lock_;
    bool requested_ = false;
    std::thread worker_;
};

}  // namespace tandril
