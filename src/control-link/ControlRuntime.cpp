#include "control-link/ControlRuntime.h"

#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"

namespace tandril {

ControlRuntime::ControlRuntime(Clock& clock, Queue& timers, Queue& main) : clock_(clock), timers_(timers), main_(main) {}

ControlRuntime::~ControlRuntime() {
    std::map<std::uint64_t, Deadline> pending;
    {
        std::lock_guard lock(mutex_);
        pending.swap(pending_);
    }
    // Cancelled outside the lock: released jobs may own channels whose teardown calls back here.
}

ControlRuntime& ControlRuntime::shared() {
    static SerialQueue* timers = new SerialQueue("corvane.control.timers");
    static ControlRuntime* runtime = new ControlRuntime(systemClock(), *timers, MainQueue::shared());
    return *runtime;
}

void ControlRuntime::after(Seconds delay, std::function<void()> job) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = nextId_++;
    pending_.emplace(id, timers_.after(delay, [this, id, job = std::move(job)] {
        job();
        Deadline done;
        {
            std::lock_guard lock(mutex_);
            auto it = pending_.find(id);
            if (it != pending_.end()) {
                done = std::move(it->second);
                pending_.erase(it);
            }
        }
    }));
}

}  // namespace tandril
