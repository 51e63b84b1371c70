#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mirror/MirrorRoutePolicy.h"
#include "platform/common/Bytes.h"
#include "platform/dispatch/Queue.h"
#include "platform/net/Socket.h"
#include "secure-frame/Handshake.h"
#include "secure-frame/LaneAdmission.h"
#include "secure-frame/PairingSecret.h"
#include "secure-frame/SecureFrameCodec.h"

namespace tandril::mirror {

// The queue connections complete on, as something their threads can outlive: once closed (by the
// queue's owner, before the queue goes), posts are dropped.
class MirrorQueueRef {
public:
    explicit MirrorQueueRef(Queue& queue) : queue_(&queue) {}
    void post(std::function<void()> work) {
        std::lock_guard guard(mutex_);
        if (queue_) queue_->async(std::move(work));
    }
    void close() {
        std::lock_guard guard(mutex_);
        queue_ = nullptr;
    }

private:
    std::mutex mutex_;
    Queue* queue_;
};

// One authenticated TCP connection, driven from the server queue: its reads and sends complete
// there. A reader and a writer thread of its own do the blocking I/O, so a heartbeat can leave while
// a read waits. cancel() ends both directions; the threads then finish and the descriptor is closed.
class MirrorConnection {
public:
    enum class State { ready, failed, cancelled };
    using StateHandler = std::function<void(State, const std::string& error)>;
    using SendCompletion = std::function<void(std::optional<std::string> error)>;

    // Longest a single message may take to leave before the send counts as failed: a device that
    // stops reading must not hold frames (and the memory behind them) for ever.
    static constexpr double sendDeadline = 10.0;
    // The lengths a secure frame's length field may give (head and tag at least, the largest
    // plaintext at most); the four length bytes are not counted.
    static const std::uint32_t shortestFrame;
    static const std::uint32_t longestFrame;

    // One secure frame off the stream, as the reader thread left it.
    struct FrameRead {
        enum class Outcome {
            opened,         // `frame` holds the whole frame with its plaintext opened in place
            ended,          // the stream ended or failed before the frame was whole
            invalidLength,  // the length field (in `length`) lies outside the frame lengths
            refused,        // the codec would not open the frame
        };
        Outcome outcome = Outcome::ended;
        std::uint32_t length = 0;
        Bytes frame;
        std::size_t plaintextOffset = 0, plaintextSize = 0;

        ByteView plaintext() const { return ByteView(frame).subspan(plaintextOffset, plaintextSize); }
    };
    using FrameCompletion = std::function<void(FrameRead)>;

    MirrorConnection(net::Fd socket, std::shared_ptr<MirrorQueueRef> queue);
    ~MirrorConnection();
    MirrorConnection(const MirrorConnection&) = delete;
    MirrorConnection& operator=(const MirrorConnection&) = delete;

    const MirrorEndpoint& remote() const;
    // Reports ready, then failed or cancelled, once each, on the queue. The handler may hold the
    // connection: a started connection lives until it ends.
    void start(StateHandler handler);
    // Reads the next frame whole (its length, then that many bytes) and opens it with `codec`, all
    // on the reader thread; completes once, on the queue. The codec is used on that thread only,
    // one frame at a time: the caller asks for the next frame only after this one has completed.
    void receiveFrame(std::shared_ptr<SecureFrameCodec> codec, FrameCompletion completion);
    void send(Bytes message, SendCompletion completion);
    void cancel();

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// A TCP listener whose peers are admitted under the lanes' admission rule (secure-frame's
// LaneAdmission, on the listener's own thread: every handshake at once, a short deadline each, a
// bounded room where the newest stranger displaces the oldest); each peer that proved the secret
// arrives on the queue as a connection of its own threads, with its handshake. Stops (and closes)
// on destruction.
class MirrorListener {
public:
    // Room for a burst in the kernel's queue, so that it reaches the admission at once instead of
    // having its handshakes dropped and retried for seconds (which would hold the phone back too).
    static constexpr int acceptBacklog = LaneAdmission::listenBacklog;
    using NewConnection = std::function<void(std::shared_ptr<MirrorConnection>, const Handshake&)>;
    // Throws net::NetError when the socket cannot be made or bound.
    MirrorListener(net::BindAddress address, std::uint16_t port, std::shared_ptr<MirrorQueueRef> queue);
    ~MirrorListener();
    MirrorListener(const MirrorListener&) = delete;
    MirrorListener& operator=(const MirrorListener&) = delete;

    std::optional<std::uint16_t> port() const;
    // Admits peers in mirror mode with `secret` under `rules` (whose callbacks run on the
    // listener's thread). `ready` runs once on the queue; `failed` when accepting fails for good.
    void start(PairingSecret secret, LaneAdmissionRules rules, NewConnection onConnection, std::function<void()> ready,
               std::function<void(std::string)> failed);
    void cancel();

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace tandril::mirror
