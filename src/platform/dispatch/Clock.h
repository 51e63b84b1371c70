#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tandril {

// Seconds on the system uptime (monotonic) clock.
using Seconds = double;

// The clock every deadline is measured on. The system clock is CLOCK_MONOTONIC; tests use
// ManualClock and move time forward themselves.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Seconds now() const = 0;
    // True when time only moves by advance(): queues then never sleep for a deadline.
    virtual bool isManual() const { return false; }
    // Called (on the advancing thread) after time moves; queues use it to wake up.
    using Listener = std::function<void()>;
    virtual std::size_t addListener(Listener) { return 0; }
    virtual void removeListener(std::size_t) {}
    // Called by a thread as it starts and ends waiting for a deadline on this clock (the net
    // layer's reads and writes do), so that a test can see a reader is waiting before it moves time.
    virtual void waitBegan() {}
    virtual void waitEnded() {}
};

// The process-wide system uptime clock.
Clock& systemClock();
// Shorthand for systemClock().now().
Seconds uptimeNow();

class ManualClock final : public Clock {
public:
    explicit ManualClock(Seconds start = 1000.0) : now_(start) {}
    Seconds now() const override;
    bool isManual() const override { return true; }
    void advance(Seconds by);
    std::size_t addListener(Listener listener) override;
    void removeListener(std::size_t id) override;
    void waitBegan() override;
    void waitEnded() override;

    // How many threads wait for a deadline on this clock now.
    std::size_t waiters() const;
    // Blocks until at least `count` threads wait (true), or `realSeconds` of real time pass (false).
    bool awaitWaiters(std::size_t count, double realSeconds = 30.0) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable waitersChanged_;
    std::size_t waiters_ = 0;
    std::recursive_mutex callMutex_;
    Seconds now_;
    std::size_t nextId_ = 1;
    std::vector<std::pair<std::size_t, Listener>> listeners_;
};

}  // namespace tandril
