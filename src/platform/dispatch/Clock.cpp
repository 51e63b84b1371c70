#include "platform/dispatch/Clock.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <new>

namespace tandril {

namespace {

class SystemClock final : public Clock {
public:
    Seconds now() const override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<Seconds>(ts.tv_sec) + static_cast<Seconds>(ts.tv_nsec) / 1e9;
    }
};

}  // namespace

Clock& systemClock() {
    // Never destroyed: a queue's worker may still read the clock while the program's statics are
    // being torn down at exit.
    alignas(SystemClock) static unsigned char storage[sizeof(SystemClock)];
    static SystemClock* const clock = ::new (static_cast<void*>(storage)) SystemClock();
    return *clock;
}

Seconds uptimeNow() { return systemClock().now(); }

Seconds ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::advance(Seconds by) {
    // Listeners are called under callMutex_ so that removeListener() cannot return while one of
    // them is still running (a queue being destroyed removes its listener first).
    std::lock_guard calling(callMutex_);
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(mutex_);
        if (by > 0) now_ += by;
        listeners.reserve(listeners_.size());
        for (const auto& entry : listeners_) listeners.push_back(entry.second);
    }
    for (const auto& listener : listeners) listener();
}

std::size_t ManualClock::addListener(Listener listener) {
    std::lock_guard lock(mutex_);
    const auto id = nextId_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
}

void ManualClock::removeListener(std::size_t id) {
    std::lock_guard calling(callMutex_);
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void ManualClock::waitBegan() {
    std::lock_guard lock(mutex_);
    ++waiters_;
    waitersChanged_.notify_all();
}

void ManualClock::waitEnded() {
    std::lock_guard lock(mutex_);
    if (waiters_ > 0) --waiters_;
    waitersChanged_.notify_all();
}

std::size_t ManualClock::waiters() const {
    std::lock_guard lock(mutex_);
    return waiters_;
}

bool ManualClock::awaitWaiters(std::size_t count, double realSeconds) const {
    std::unique_lock lock(mutex_);
    return waitersChanged_.wait_for(lock, std::chrono::duration<double>(realSeconds),
                                    [&] { return waiters_ >= count; });
}

}  // namespace tandril
