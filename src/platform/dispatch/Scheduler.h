#pragma once
// Internal to the dispatch library: the work list and deadline table that MainQueue and
// SerialQueue share.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/dispatch/Queue.h"

namespace tandril {

struct Deadline::State {
    std::mutex mutex;
    std::shared_ptr<std::function<void()>> work;
    Seconds interval = 0;  // 0: one-shot
    bool cancelled = false;
    bool finished = false;
    // Counts cancellations for the queue, which sweeps its table when many entries are dead (a
    // deadline re-armed on every message would otherwise pile up until its due time).
    std::shared_ptr<std::atomic<std::size_t>> cancellations;

    void cancel();
    bool scheduled();
    // The work to run now, or null when the deadline was cancelled meanwhile. A one-shot is spent.
    std::shared_ptr<std::function<void()>> claim();
};

namespace detail {

// Everything ready is ordered on one time line: work by the time it was submitted, deadlines by the
// time they are due, ties by submission order. So work submitted after the clock moved runs after
// the deadlines that became due, which keeps tests on a manual clock deterministic.
class Scheduler {
public:
    explicit Scheduler(Clock& clock);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    Clock& clock() const { return clock_; }

    // False once closed.
    bool post(std::function<void()> work);
    Deadline schedule(Seconds delay, Seconds interval, std::function<void()> work);

    struct Item {
        std::function<void()> work;
        std::shared_ptr<Deadline::State> deadline;
        void run();
    };
    enum class Take { item, idle, stopped, timedOut, closed };
    // Takes the next ready item. With `wait`, sleeps until one is ready, stop() is called, the
    // scheduler is closed and empty, or `realLimit` passes.
    Take take(Item& out, bool wait, std::optional<std::chrono::steady_clock::time_point> realLimit);

    void stop();
    void clearStop();
    // Cancels every deadline and refuses new work; queued work is still handed out.
    void close();
    // Cancels every deadline (the states stay cancelled for handles that outlive the queue).
    void cancelAll();

private:
    struct WorkItem {
        Seconds at;
        std::uint64_t sequence;
        std::function<void()> work;
    };
    using Key = std::pair<Seconds, std::uint64_t>;

    void notify();
    void sweepIfNeeded();  // with mutex_ held

    Clock& clock_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<WorkItem> work_;
    std::multimap<Key, std::shared_ptr<Deadline::State>> timers_;
    std::uint64_t sequence_ = 0;
    bool stopping_ = false;
    bool closed_ = false;
    std::size_t clockListener_ = 0;
    std::shared_ptr<std::atomic<std::size_t>> cancellations_ = std::make_shared<std::atomic<std::size_t>>(0);
};

// The queue whose work is running on this thread, if any.
const Queue*& currentQueue();

class CurrentQueueScope {
public:
    explicit CurrentQueueScope(const Queue* queue) : saved_(currentQueue()) { currentQueue() = queue; }
    ~CurrentQueueScope() { currentQueue() = saved_; }
    CurrentQueueScope(const CurrentQueueScope&) = delete;
    CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;

private:
    const Queue* saved_;
};

}  // namespace detail
}  // namespace tandril
