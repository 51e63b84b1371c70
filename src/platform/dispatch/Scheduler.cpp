#include "platform/dispatch/Scheduler.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tandril {

void Deadline::State::cancel() {
    std::shared_ptr<std::function<void()>> released;
    {
        std::lock_guard lock(mutex);
        if (!cancelled && !finished && cancellations) ++*cancellations;
        cancelled = true;
        released = std::move(work);
    }
    // The closure dies here, outside the lock: its captures may cancel other deadlines.
}

bool Deadline::State::scheduled() {
    std::lock_guard lock(mutex);
    return !cancelled && !finished;
}

std::shared_ptr<std::function<void()>> Deadline::State::claim() {
    std::lock_guard lock(mutex);
    if (cancelled || finished || !work) return nullptr;
    if (interval <= 0) {
        finished = true;
        return std::move(work);
    }
    return work;
}

Deadline& Deadline::operator=(Deadline&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

Deadline::~Deadline() { cancel(); }

void Deadline::cancel() {
    if (auto state = std::exchange(state_, nullptr)) state->cancel();
}

bool Deadline::isScheduled() const { return state_ && state_->scheduled(); }

namespace detail {

namespace {

// Shortest repeat interval: a zero interval would make a queue spin on one deadline.
constexpr Seconds minimumInterval = 0.001;
// Longest single sleep; sleeping is re-evaluated after it, so huge delays stay representable.
constexpr Seconds longestSleep = 3600;

bool isCancelled(Deadline::State& state) {
    std::lock_guard lock(state.mutex);
    return state.cancelled;
}

}  // namespace

const Queue*& currentQueue() {
    thread_local const Queue* queue = nullptr;
    return queue;
}

Scheduler::Scheduler(Clock& clock) : clock_(clock) {
    if (clock_.isManual()) clockListener_ = clock_.addListener([this] { notify(); });
}

Scheduler::~Scheduler() {
    if (clockListener_ != 0) clock_.removeListener(clockListener_);
    cancelAll();
}

void Scheduler::notify() {
    std::lock_guard lock(mutex_);
    wake_.notify_all();
}

bool Scheduler::post(std::function<void()> work) {
    if (!work) return false;
    const Seconds at = clock_.now();
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    work_.push_back({at, sequence_++, std::move(work)});
    wake_.notify_all();
    return true;
}

Deadline Scheduler::schedule(Seconds delay, Seconds interval, std::function<void()> work) {
    auto state = std::make_shared<Deadline::State>();
    if (!work) {
        state->cancelled = true;
        return Deadline(state);
    }
    if (!(delay > 0)) delay = 0;  // negative and NaN alike
    if (interval != 0 && !(interval >= minimumInterval)) interval = minimumInterval;
    state->interval = interval;
    state->work = std::make_shared<std::function<void()>>(std::move(work));
    state->cancellations = cancellations_;
    const Seconds due = clock_.now() + delay;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            state->cancelled = true;
            state->work.reset();
            return Deadline(state);
        }
        sweepIfNeeded();
        timers_.emplace(Key{due, sequence_++}, state);
        wake_.notify_all();
    }
    return Deadline(state);
}

void Scheduler::sweepIfNeeded() {
    if (cancellations_->load() <= timers_.size() / 2 + 64) return;
    cancellations_->store(0);
    std::erase_if(timers_, [](const auto& entry) { return isCancelled(*entry.second); });
}

void Scheduler::Item::run() {
    if (deadline) {
        if (auto claimed = deadline->claim()) (*claimed)();
    } else if (work) {
        work();
    }
}

Scheduler::Take Scheduler::take(Item& out, bool wait,
                                std::optional<std::chrono::steady_clock::time_point> realLimit) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (wait && stopping_) return Take::stopped;
        const Seconds now = clock_.now();
        while (!timers_.empty() && isCancelled(*timers_.begin()->second)) timers_.erase(timers_.begin());

        const bool timerReady = !timers_.empty() && timers_.begin()->first.first <= now;
        if (!work_.empty() &&
            (!timerReady || Key{work_.front().at, work_.front().sequence} < timers_.begin()->first)) {
            out.work = std::move(work_.front().work);
            out.deadline.reset();
            work_.pop_front();
            return Take::item;
        }
        if (timerReady) {
            auto node = timers_.extract(timers_.begin());
            auto state = node.mapped();
            if (state->interval > 0) {
                Seconds next = node.key().first + state->interval;
                // On a manual clock every elapsed interval fires; on the real clock missed
                // intervals (a suspended machine, a long item) collapse into one.
                if (!clock_.isManual() && next <= now) next = now + state->interval;
                // Repeats keep the original scheduling order, so ties do not depend on when the
                // worker happened to take the previous firing.
                node.key() = Key{next, node.key().second};
                timers_.insert(std::move(node));
            }
            out.work = nullptr;
            out.deadline = std::move(state);
            return Take::item;
        }
        if (closed_) return Take::closed;
        if (!wait) return Take::idle;

        const auto realNow = std::chrono::steady_clock::now();
        if (realLimit && realNow >= *realLimit) return Take::timedOut;
        Seconds sleep = longestSleep;
        if (!clock_.isManual() && !timers_.empty())
            sleep = std::clamp(timers_.begin()->first.first - now, Seconds(0), longestSleep);
        auto until = realNow + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(sleep));
        if (realLimit && *realLimit < until) until = *realLimit;
        wake_.wait_until(lock, until);
    }
}

void Scheduler::stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
}

void Scheduler::clearStop() {
    std::lock_guard lock(mutex_);
    stopping_ = false;
}

void Scheduler::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        wake_.notify_all();
    }
    cancelAll();
}

void Scheduler::cancelAll() {
    std::multimap<Key, std::shared_ptr<Deadline::State>> timers;
    {
        std::lock_guard lock(mutex_);
        timers.swap(timers_);
    }
    for (auto& [key, state] : timers) state->cancel();
}

}  // namespace detail
}  // namespace tandril
