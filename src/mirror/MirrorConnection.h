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

class MirrorWaitingRoom;

// One accepted TCP connection, driven from the server queue: receives and sends complete there.
// Made with a waiting room, its I/O is served there (one thread for all waiting connections) until
// authenticated(); the listener hands over connections that are authenticated already. A reader
// and a writer thread of its own do the blocking I/O,
// so a heartbeat can leave while a read waits. cancel() ends both directions; the threads then
// finish and the descriptor is closed.
class MirrorConnection {
public:
    enum class State { ready, failed, cancelled };
    using StateHandler = std::function<void(State, const std::string& error)>;
    // `content` may be empty; `complete` is the end of the stream; `error` a receive failure.
    using ReceiveCompletion = std::function<void(Bytes content, bool complete, bool error)>;
    using SendCompletion = std::function<void(std::optional<std::string> error)>;

    // Longest a single message may take to leave before the send counts as failed: a device that
    // stops reading must not hold frames (and the memory behind them) for ever.
    static constexpr double sendDeadline = 10.0;

    // With a `room`, the connection waits there until authenticated().
    MirrorConnection(net::Fd socket, std::shared_ptr<MirrorQueueRef> queue,
                     std::shared_ptr<MirrorWaitingRoom> room = nullptr);
    ~MirrorConnection();
    MirrorConnection(const MirrorConnection&) = delete;
    MirrorConnection& operator=(const MirrorConnection&) = delete;

    const MirrorEndpoint& remote() const;
    // Reports ready, then failed or cancelled, once each, on the queue. The handler may hold the
    // connection: a started connection lives until it ends.
    void start(StateHandler handler);
    // Completes once `minimum` bytes (at least one) have come, with at most `maximum`, or at the end
    // of the stream or a failure with what came before it. The bytes are appended to `into`, which
    // comes back as the content (so a frame is read into one buffer without copies).
    void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion, Bytes into = {});
    void send(Bytes message, SendCompletion completion);
    void cancel();
    // Leaves the waiting room: from here on the connection has its own reader and writer threads.
    void authenticated();

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// Reads exactly `count` bytes after the `prefix` it is given (the result holds both); nothing when
// the stream ends or fails first. Completes on the queue.
void mirrorReadExactly(std::size_t count, const std::shared_ptr<MirrorConnection>& connection,
                       std::function<void(std::optional<Bytes>)> completion, Bytes prefix = {});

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
