#pragma once
#include <cstdint>
#include <functional>
#include <map>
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
    // fired, so the job holds what it captured until then (or until the runtime ends).
    void after(Seconds delay, std::function<void()> job);

private:
    Clock& clock_;
    Queue& timers_;
    Queue& main_;
    std::mutex mutex_;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, Deadline> pending_;
};

}  // namespace tandril
