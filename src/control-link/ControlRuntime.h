#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"

namespace tandril {

// Where control channels and servers take their time and run their timers: the uptime clock, a
// background queue for keepalive and grace checks, and the main queue that receives raw
// notification payloads. Tests build one over a ManualClock; the app uses shared().
class ControlRuntime {
public:
    ControlRuntime(Clock& clock, Queue& timers, Queue& main);
    ~ControlRuntime();
    ControlRuntime(const ControlRuntime&) = delete;
    ControlRuntime& operator=(const ControlRuntime&) = delete;

    // System clock, a process-wide timer queue and MainQueue::shared().
    static ControlRuntime& shared();

    Clock& clock() const { return clock_; }
    Queue& timers() const { return timers_; }
    Queue& main() const { return main_; }
    Seconds now() const { return clock_.now(); }

    // Runs `job` once on the timer queue after `delay`. The runtime keeps the deadline until it has
    // fired, so the job holds what it captured until then (or until the runtime ends). Jobs never
    // outlive the runtime: its destructor cancels those not yet started, releasing what they
    // captured, and waits for one that is running (unless it is itself called from that job).
    void after(Seconds delay, std::function<void()> job);

private:
    // Shared with the scheduled jobs, which hold no pointer to the runtime itself.
    struct Jobs {
        std::mutex mutex;
        std::condition_variable idle;
        std::uint64_t nextId = 1;
        std::map<std::uint64_t, Deadline> pending;
        int running = 0;
        bool closed = false;
    };

    Clock& clock_;
    Queue& timers_;
    Queue& main_;
    const std::shared_ptr<Jobs> jobs_ = std::make_shared<Jobs>();
};

}  // namespace tandril
