#pragma once
#include <functional>

#include "platform/dispatch/Queue.h"

namespace tandril {

// Runs the last submitted action once `delay` seconds pass without a newer one, on `queue`.
// Use from the queue's own thread.
class Debouncer {
public:
    Debouncer(Queue& queue, Seconds delay) : queue_(queue), delay_(delay) {}

    void submit(std::function<void()> action) {
        pending_ = queue_.after(delay_, std::move(action));
    }
    void cancel() { pending_.cancel(); }
    bool isPending() const { return pending_.isScheduled(); }

private:
    Queue& queue_;
    Seconds delay_;
    Deadline pending_;
};

}  // namespace tandril
