#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "control-link/ControlCipher.h"
#include "control-link/ControlRuntime.h"
#include "platform/common/Bytes.h"
#include "platform/dispatch/HandOnBudget.h"
#include "platform/dispatch/SerialQueue.h"

namespace tandril {

// One received control message: the decoded object and the bytes it was decoded from (handed
// unchanged to the subsystems that parse their own messages).
struct ControlEnvelope {
    nlohmann::json message;
    Bytes plaintext;
};

// A counting semaphore with a deadline, for farewell messages.
class ControlSemaphore {
public:
    void signal();
    // True when signalled before `deadline`.
    bool waitUntil(std::chrono::steady_clock::time_point deadline);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
};

// One sealed, length-framed JSON message channel to one device over a connected stream socket.
// Any broken rule ends the channel rather than reaching a caller. Thread-safe, except that only one
// thread (the control server's worker) may receive.
class ControlChannel : public std::enable_shared_from_this<ControlChannel> {
public:
    static constexpr int maximumPendingWrites = 64;
    static constexpr std::size_t maximumMessageTypeBytes = 48;
    static constexpr int maximumPendingNotifications = 160;
    static constexpr std::size_t maximumNotificationBytes = 24'576;
    static constexpr int maximumNotificationsPerWindow = 384;
    static constexpr std::size_t maximumMessagesBytes = 24'576;
    static constexpr Seconds notificationWindowLength = 10;
    // Handed-on messages waiting on another queue at once, and the plaintext bytes they hold.
    static constexpr int maximumQueuedMessages = 64;
    static constexpr std::size_t maximumQueuedBytes = 2 * 1024 * 1024;

    // Takes ownership of `fd` on success and turns off Nagle's delay on it (a TCP socket). Throws
    // the cipher's error (the descriptor then stays with the caller).
    static std::shared_ptr<ControlChannel> create(int fd, std::string fingerprint, ByteView secret,
                                                  ControlRuntime& runtime = ControlRuntime::shared());
    ~ControlChannel();
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    const std::string& id() const { return id_; }
    const std::string& fingerprint() const { return fingerprint_; }
    int fd() const { return fd_; }
    ControlRuntime& runtime() const { return runtime_; }

    // Queues one message and returns at once. A message that is not a JSON object of finite values,
    // or over 65,512 bytes encoded, closes the channel; so does a 65th pending write. Messages
    // queued while a write is under way leave together, in order, in one vectored write.
    void send(const nlohmann::json& message);
    // Blocks for the next valid message. Throws ConnectionError (malformed, expired) or the
    // cipher's error.
    ControlEnvelope receiveEnvelope();
    nlohmann::json receive() { return receiveEnvelope().message; }

    // The peer's numeric address as it was when the channel was made (IPv4-mapped addresses as
    // plain IPv4); none when the socket has no network peer.
    const std::optional<std::string>& peerHost() const { return peerHost_; }

    struct WriteSnapshot {
        int pending = 0;
        int highWater = 0;
        bool stopped = false;
    };
    WriteSnapshot writeSnapshot() const;
    Seconds lastInboundAt() const;

    // Stops the channel: no more writes, the blocked read wakes. Idempotent; any thread.
    void close();
    // Closes, waits for the write queue to drain, closes the descriptor. Called once, by the
    // receive loop's owner.
    void finish();

    // Liveness.
    using Scheduler = std::function<void(Seconds delay, std::function<void()> job)>;
    void startKeepalive(Seconds quiet, Seconds grace, Seconds every);
    void probeLiveness(std::optional<Seconds> now = std::nullopt, Seconds grace = 5, Scheduler after = {});
    void probe(std::function<void(bool alive)> completion, Seconds fresh = 5, Seconds grace = 3,
               std::optional<Seconds> now = std::nullopt);
    // Sends `message` on each channel, waits at most `wait` seconds in all for them to leave,
    // then closes every channel.
    static void closeAll(const std::vector<std::shared_ptr<ControlChannel>>& channels, const nlohmann::json& message,
                         Seconds wait = 0.3);
    // Signalled once the write jobs queued up to and including this message's have ended.
    std::shared_ptr<ControlSemaphore> queueFinal(const nlohmann::json& message);

    // Notification budget.
    using RawReceiver = std::function<void(const std::shared_ptr<ControlChannel>&, const Bytes&)>;
    void dispatchNotification(Bytes payload, std::optional<Seconds> now, RawReceiver receive);
    struct NotificationSnapshot {
        int pending = 0;
        bool stopped = false;
    };
    NotificationSnapshot notificationSnapshot() const;

    // Hands `job` to `queue` within the budget of handed-on messages. Called on the reader's
    // thread: while the budget is spent it waits there, so the channel stops reading until the
    // queue has caught up; once the channel stops it waits no longer. The job always runs.
    // `bytes` is what the job holds (for a message, lastReceivedBytes()).
    void handOn(Queue& queue, std::size_t bytes, std::function<void()> job);
    // The plaintext size of the message the reader last received.
    std::size_t lastReceivedBytes() const;
    struct QueuedSnapshot {
        int queued = 0;
        std::size_t bytes = 0;
        int highWater = 0;
    };
    QueuedSnapshot queuedSnapshot() const;

private:
    ControlChannel(int fd, std::string fingerprint, ByteView secret, ControlRuntime& runtime);
    void stopLocked();
    void flush();
    void writeFrames(std::vector<Bytes>& frames, std::size_t& written);
    void awaitWritable();
    void read(MutableByteView out);

    const std::string id_;
    const std::string fingerprint_;
    const std::optional<std::string> peerHost_;
    int fd_;
    ControlRuntime& runtime_;
    ControlCipher outgoing_;
    ControlCipher incoming_;
    mutable std::mutex lock_;
    bool stopped_ = false;
    bool finished_ = false;
    // Messages sent and not yet written: those in the outbox and those of the batch being written.
    int pendingWrites_ = 0;
    int writeHighWater_ = 0;
    // Plaintexts waiting for the write queue, which seals and writes all of them in one go.
    std::vector<Bytes> outbox_;
    bool flushQueued_ = false;
    int pendingNotifications_ = 0;
    // Handed-on messages not yet run on their queue; released when the channel stops.
    HandOnBudget queued_{maximumQueuedMessages, maximumQueuedBytes};
    std::size_t lastReceivedBytes_ = 0;
    Seconds notificationWindow_ = 0;
    int notificationCount_ = 0;
    Seconds lastInbound_ = 0;
    bool probing_ = false;
    // probe()'s completions waiting for the peer's answer, with the instant each pinged at: the
    // first message at or after that instant answers them, without waiting out the grace.
    std::vector<std::pair<Seconds, std::shared_ptr<std::function<void(bool)>>>> awaitingAnswer_;
    std::optional<Deadline> keepalive_;
    // Last, so that its destructor drains the write jobs while everything they use still exists.
    std::unique_ptr<SerialQueue> writes_;
};

}  // namespace tandril
