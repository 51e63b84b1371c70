#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "platform/dispatch/HandOnBudget.h"
#include "platform/dispatch/SerialQueue.h"

namespace tandril {
namespace {

// A queue held shut until the test opens it: the jobs handed to it wait there.
struct HeldQueue {
    SerialQueue queue{"test.hand-on"};
    std::promise<void> open;
    HeldQueue() {
        queue.async([future = open.get_future().share()] { future.wait(); });
    }
};

// Whether thread `tid` of this process sleeps in the kernel's futex wait, where a waiting handOn()
// sleeps.
bool asleepInFutex(pid_t tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return file >> number && number == SYS_futex;
}

// True once `done` holds, false after `seconds`.
template <typename Done>
bool within(double seconds, Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(HandOnBudget, TheReaderWaitsWhileTheBudgetIsSpentAndGoesOnAsTheQueueCatchesUp) {
    struct Case {
        const char* name;
        int messages;
        std::size_t bytes;
        std::vector<std::size_t> sizes;  // handed on at once; the next one must wait
        std::size_t next;
    };
    const std::vector<Case> cases = {
        {"by count", 3, 1000, {10, 10, 10}, 10},
        {"by bytes", 10, 100, {60, 40}, 1},
        {"one job passes however large", 2, 100, {5000}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldQueue held;
        HandOnBudget budget(c.messages, c.bytes);
        std::atomic<int> ran{0};
        for (std::size_t size : c.sizes) budget.handOn(held.queue, size, [&] { ++ran; });
        EXPECT_EQ(budget.snapshot().queued, static_cast<int>(c.sizes.size()));
        std::atomic<bool> passed{false};
        std::atomic<pid_t> readerThread{0};
        std::thread reader([&] {
            readerThread = static_cast<pid_t>(::syscall(SYS_gettid));
            budget.handOn(held.queue, c.next, [&] { ++ran; });
            passed = true;
        });
        // Until the reader has either passed or fallen asleep in its wait: nothing it waits for
        // can happen while the queue is shut, so only a reader the budget let through passes.
        ASSERT_TRUE(within(10, [&] { return passed.load() || (readerThread.load() && asleepInFutex(readerThread.load())); }));
        EXPECT_FALSE(passed.load());
        held.open.set_value();
        reader.join();
        held.queue.sync([] {});
        EXPECT_EQ(ran.load(), static_cast<int>(c.sizes.size()) + 1);
        EXPECT_EQ(budget.snapshot().queued, 0);
        EXPECT_EQ(budget.snapshot().bytes, 0u);
        EXPECT_EQ(budget.snapshot().highWater, static_cast<int>(c.sizes.size()));
    }
}

TEST(HandOnBudget, ReleaseWakesAWaitingReaderAndNothingWaitsAfterIt) {
    HeldQueue held;
    HandOnBudget budget(1, 100);
    std::atomic<int> ran{0};
    budget.handOn(held.queue, 1, [&] { ++ran; });
    std::thread reader([&] { budget.handOn(held.queue, 1, [&] { ++ran; }); });
    budget.release();
    reader.join();
    for (int i = 0; i < 10; ++i) budget.handOn(held.queue, 1, [&] { ++ran; });
    EXPECT_EQ(budget.snapshot().queued, 12);
    held.open.set_value();
    held.queue.sync([] {});
    EXPECT_EQ(ran.load(), 12) << "every job runs, also those handed on after the release";
}

}  // namespace
}  // namespace tandril
