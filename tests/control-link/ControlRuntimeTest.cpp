#include "control-link/ControlRuntime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"

namespace tandril {
namespace {

// A gate one thread waits at until another opens it.
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return open_; });
    }
    // True when opened within `seconds`.
    bool waitFor(double seconds) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Opens its gate when the job holding it is released.
struct OpensOnRelease {
    std::shared_ptr<Gate> gate;
    ~OpensOnRelease() {
        if (gate) gate->open();
    }
};

TEST(ControlRuntime, AJobUnderWayEndsBeforeTheRuntimeDoes) {
    ManualClock clock;
    SerialQueue timers("test.runtime.timers", clock);
    MainQueue main(clock, "test.main");
    auto runtime = std::make_unique<ControlRuntime>(clock, timers, main);

    Gate started;
    auto release = std::make_shared<Gate>();
    Gate runtimeGone;
    std::atomic<bool> finished{false};
    std::atomic<bool> outlivedTheRuntime{false};
    std::atomic<int> laterRuns{0};
    runtime->after(1, [&, release] {
        started.open();
        release->wait();
        // A runtime that waits for this job cannot end meanwhile, so this wait runs out.
        outlivedTheRuntime = runtimeGone.waitFor(1.0);
        finished = true;
    });
    // Not yet due when the runtime ends: cancelled, and releasing it lets the running job go on.
    auto holder = std::make_shared<OpensOnRelease>(OpensOnRelease{release});
    runtime->after(100, [&, holder] { ++laterRuns; });
    holder.reset();

    clock.advance(1);
    started.wait();
    runtime.reset();
    runtimeGone.open();
    EXPECT_TRUE(finished);  // waited for, never left running over a runtime that is gone
    EXPECT_FALSE(outlivedTheRuntime);

    clock.advance(200);
    timers.sync([] {});
    EXPECT_EQ(laterRuns, 0);
}

TEST(ControlRuntime, AJobMayEndItsOwnRuntime) {
    ManualClock clock;
    SerialQueue timers("test.runtime.timers", clock);
    MainQueue main(clock, "test.main");
    auto runtime = std::make_unique<ControlRuntime>(clock, timers, main);
    std::atomic<bool> ended{false};
    runtime->after(1, [&] {
        runtime.reset();
        ended = true;
    });
    clock.advance(1);
    timers.sync([] {});
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace tandril
