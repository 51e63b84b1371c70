#include "control-link/ControlRuntime.h"

#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"

namespace tandril {

ControlRuntime::ControlRuntime(Clock& clock, Queue& timers, Queue& main) : clock_(clock), timers_(timers), main_(main) {}

ControlRuntime::~ControlRuntime() {
    std::map<std::uint64_t, Deadline> pending;
    {
        std::lock_guard lock(jobs_->mutex);
        jobs_->closed = true;
        pending.swap(jobs_->pending);
    }
    // Cancelled outside the lock: released jobs may own channels whose teardown calls back here.
    pending.clear();
    // A job already under way finishes before the runtime's clock and queues may go; one that ends
    // the runtime itself cannot be waited for.
    if (timers_.isCurrent()) return;
    std::unique_lock lock(jobs_->mutex);
    jobs_->idle.wait(lock, [this] { return jobs_->running == 0; });
}

ControlRuntime& ControlRuntime::shared() {
    static SerialQueue* timers = new SerialQueue("corvane.control.timers");
    static ControlRuntime* runtime = new ControlRuntime(systemClock(), *timers, MainQueue::shared());
    return *runtime;
}

void ControlRuntime::after(Seconds delay, std::function<void()> job) {
    std::lock_guard lock(jobs_->mutex);
    if (jobs_->closed) return;
    const std::uint64_t id = jobs_->nextId++;
    jobs_->pending.emplace(id, timers_.after(delay, [jobs = jobs_, id, job = std::move(job)] {
        {
            std::lock_guard lock(jobs->mutex);
            if (jobs->closed) return;
            ++jobs->running;
        }
        job();
        Deadline done;
        {
            std::lock_guard lock(jobs->mutex);
            auto it = jobs->pending.find(id);
            if (it != jobs->pending.end()) {
                done = std::move(it->second);
                jobs->pending.erase(it);
            }
            --jobs->running;
            jobs->idle.notify_all();
        }
    }));
}

}  // namespace tandril
