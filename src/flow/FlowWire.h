#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/common/BigEndian.h"
#include "platform/common/Bytes.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"

// The one outgoing path of a Duzu session: packets sealed in order for the current connection,
// and the heartbeat the device must echo.
namespace tandril::flow {

inline constexpr std::uint8_t heartbeatOpcode = 0x07;
inline constexpr std::uint8_t heartbeatAckOpcode = 0x82;

// When a ping is due, whether an echo answers it in time, when the peer has gone silent.
struct FlowHeartbeat {
    struct Pending {
        std::uint32_t id = 0;
        Seconds sent = 0;
    };
    Seconds interval = 1;
    Seconds timeout = 5;
    std::uint32_t counter = 0;
    std::optional<Pending> pending;
    Seconds lastSent = -INFINITY;
    // Since when the reader has waited for the session to take what it read: an echo can only
    // be read behind that, so the wait does not count against the time-out.
    std::optional<Seconds> heldSince;

    explicit FlowHeartbeat(Seconds interval = 1, Seconds timeout = 5) : interval(interval), timeout(timeout) {}

    std::optional<std::uint32_t> nextPing(Seconds now) {
        if (pending || now - lastSent < interval) return std::nullopt;
        ++counter;  // wraps
        pending = Pending{counter, now};
        lastSent = now;
        return counter;
    }
    bool acknowledge(std::uint32_t id, Seconds now) {
        if (!pending || pending->id != id || !(now - pending->sent < timeout)) return false;
        pending.reset();
        return true;
    }
    bool expired(Seconds now) const { return pending && heldSince.value_or(now) - pending->sent >= timeout; }
    void hold(Seconds now) {
        if (!heldSince) heldSince = now;
    }
    void resume(Seconds now) {
        if (heldSince && pending) pending->sent += now - std::max(*heldSince, pending->sent);
        heldSince.reset();
    }

    static std::array<std::uint8_t, 5> packet(std::uint32_t counter) {
        std::array<std::uint8_t, 5> bytes{heartbeatOpcode};
        storeBigEndian(bytes.data() + 1, counter);
        return bytes;
    }
};

// Keeps the helper from being idled while it serves. Linux has no per-process activity to hold, so
// this only tracks whether the session holds one; the session logic reads that state.
class FlowSessionActivity {
public:
    static constexpr std::string_view defaultReason = "Tandril Duzu session";
    // What the session's activity asks for: latency-critical work, begun by the user, that lets
    // the system sleep when idle.
    enum class Option { latencyCritical, userInitiatedAllowingIdleSystemSleep };
    static constexpr std::array<Option, 2> options{Option::latencyCritical,
                                                   Option::userInitiatedAllowingIdleSystemSleep};
    bool held() const { return held_; }
    void begin(std::string_view reason = defaultReason) {
        (void)reason;
        held_ = true;
    }
    void end() { held_ = false; }

private:
    bool held_ = false;
};

// Connections are compared by identity. Connection is any class the host writes frames to.
template <class Connection>
class FlowWire : public std::enable_shared_from_this<FlowWire<Connection>> {
public:
    using Pointer = std::shared_ptr<Connection>;
    using Completion = std::function<void(std::optional<std::string> error)>;
    using Seal = std::function<Bytes(ByteView)>;

    FlowWire(Queue& queue, std::function<FlowHeartbeat()> makeHeartbeat = [] { return FlowHeartbeat(); },
             std::function<Seconds()> clock = [] { return uptimeNow(); })
        : queue_(queue), makeHeartbeat_(std::move(makeHeartbeat)), clock_(std::move(clock)),
          heartbeat_(makeHeartbeat_()) {}

    Queue& queue() const { return queue_; }

    // Set before the first connection is adopted.
    std::function<void(const Pointer&, Bytes frame, Completion)> transmit = [](const Pointer&, Bytes, Completion) {};
    std::function<void(const Pointer&)> timedOut = [](const Pointer&) {};

    void adopt(const Pointer& connection) {
        std::lock_guard lock(mutex_);
        current_ = connection;
        armed_ = false;
        seal_ = nullptr;
        reported_.reset();
    }

    bool isCurrent(const Pointer& connection) const {
        std::lock_guard lock(mutex_);
        return connection && current_ == connection;
    }

    void arm(const Pointer& connection, Seal seal) {
        Seconds interval = 0;
        {
            std::lock_guard lock(mutex_);
            if (!connection || current_ != connection) return;
            seal_ = std::move(seal);
            armed_ = true;
            heartbeat_ = makeHeartbeat_();
            interval = heartbeat_.interval;
        }
        std::weak_ptr<FlowWire> weak = this->shared_from_this();
        queue_.async([weak, interval] {
            if (auto wire = weak.lock()) wire->startTimer(interval);
        });
    }

    // True when it was the reported (timed-out) connection.
    bool release(const Pointer& connection) {
        std::lock_guard lock(mutex_);
        const bool wasReported = connection && sameConnection(reported_, connection);
        if (connection && current_ == connection) {
            current_.reset();
            armed_ = false;
            seal_ = nullptr;
        }
        if (wasReported) reported_.reset();
        return wasReported;
    }

    bool send(ByteView data, const Pointer& connection, Completion completion) {
        std::lock_guard lock(mutex_);
        if (!armed_ || !connection || current_ != connection || !seal_) return false;
        Bytes frame;
        try {
            frame = seal_(data);
        } catch (const std::exception&) {
            return false;
        }
        // Still under the lock: no other frame may be sealed between this one and its hand-over.
        transmit(connection, std::move(frame), std::move(completion));
        return true;
    }

    bool acknowledge(std::uint32_t counter, const Pointer& connection) {
        std::lock_guard lock(mutex_);
        if (!armed_ || !connection || current_ != connection) return false;
        return heartbeat_.acknowledge(counter, clock_());
    }

    // The connection's reader: it waits for the session to take a packet (held) or reads again.
    void holdReading(const Pointer& connection, bool held) {
        std::lock_guard lock(mutex_);
        if (!armed_ || !connection || current_ != connection) return;
        if (held) heartbeat_.hold(clock_());
        else heartbeat_.resume(clock_());
    }

    void stop() {
        std::weak_ptr<FlowWire> weak = this->shared_from_this();
        queue_.async([weak] {
            if (auto wire = weak.lock()) wire->timer_.cancel();
        });
    }

private:
    static bool sameConnection(const std::weak_ptr<Connection>& a, const Pointer& b) {
        return !a.owner_before(b) && !b.owner_before(a) && !a.expired();
    }

    void startTimer(Seconds interval) {
        timer_.cancel();
        std::weak_ptr<FlowWire> weak = this->shared_from_this();
        auto tick = [weak] {
            if (auto wire = weak.lock()) wire->beat();
        };
        queue_.async(tick);  // the first beat is due at once
        timer_ = queue_.every(interval / 2, tick, interval / 20);
    }

    void beat() {
        std::unique_lock lock(mutex_);
        if (!armed_ || !current_ || !seal_) {
            lock.unlock();
            timer_.cancel();
            return;
        }
        const Seconds now = clock_();
        if (heartbeat_.expired(now)) {
            Pointer connection = std::move(current_);
            current_.reset();
            armed_ = false;
            seal_ = nullptr;
            reported_ = connection;
            lock.unlock();
            timer_.cancel();
            timedOut(connection);
            return;
        }
        if (auto counter = heartbeat_.nextPing(now)) {
            const auto packet = FlowHeartbeat::packet(*counter);
            try {
                Bytes frame = seal_(packet);
                transmit(current_, std::move(frame), nullptr);
            } catch (const std::exception&) {
                // No ping leaves; the time-out follows.
            }
        }
    }

    Queue& queue_;
    mutable std::mutex mutex_;
    Pointer current_;
    bool armed_ = false;
    Seal seal_;
    std::function<FlowHeartbeat()> makeHeartbeat_;
    std::function<Seconds()> clock_;
    FlowHeartbeat heartbeat_;
    Deadline timer_;  // touched on queue_ only
    std::weak_ptr<Connection> reported_;
};

}  // namespace tandril::flow
