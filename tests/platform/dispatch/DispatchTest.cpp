#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/MainQueueCheck.h"
#include "platform/dispatch/SerialQueue.h"

using namespace tandril;

namespace {

TEST(ManualClock, AdvancesAndNotifiesUntilListenerRemoved) {
    ManualClock clock(50);
    int calls = 0;
    const auto id = clock.addListener([&] { ++calls; });
    clock.advance(2.5);
    EXPECT_DOUBLE_EQ(clock.now(), 52.5);
    clock.advance(-10);  // time never runs backwards
    EXPECT_DOUBLE_EQ(clock.now(), 52.5);
    EXPECT_EQ(calls, 2);
    clock.removeListener(id);
    clock.advance(1);
    EXPECT_EQ(calls, 2);
}

TEST(SystemClock, IsMonotonicUptime) {
    const Seconds a = uptimeNow();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const Seconds b = systemClock().now();
    EXPECT_GT(b - a, 0.004);
    EXPECT_FALSE(systemClock().isManual());
}

struct ScheduledCase {
    const char* name;
    std::vector<std::pair<std::string, Seconds>> deadlines;  // scheduled in this order
    Seconds advance;
    std::vector<std::string> fired;
};

TEST(MainQueueDeadlines, FireInDueOrderTiesInSchedulingOrder) {
    const std::vector<ScheduledCase> cases = {
        {"due order", {{"c", 3}, {"a", 1}, {"b", 2}}, 5, {"a", "b", "c"}},
        {"ties", {{"x", 2}, {"y", 2}, {"z", 2}, {"w", 1}}, 2, {"w", "x", "y", "z"}},
        {"only what is due", {{"soon", 1}, {"late", 10}}, 9.99, {"soon"}},
        {"zero and negative delays", {{"zero", 0}, {"neg", -5}, {"one", 1}}, 0, {"zero", "neg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        MainQueue queue(clock);
        std::vector<std::string> fired;
        std::vector<Deadline> handles;
        for (const auto& [name, delay] : c.deadlines)
            handles.push_back(queue.after(delay, [&fired, n = name] { fired.push_back(n); }));
        EXPECT_TRUE(fired.empty());
        clock.advance(c.advance);
        queue.drain();
        EXPECT_EQ(fired, c.fired);
    }
}

TEST(MainQueueDeadlines, LongDeadlineFiresByAdvancingTheClock) {
    ManualClock clock;
    MainQueue queue(clock);
    bool fired = false;
    auto deadline = queue.after(270, [&] { fired = true; });
    clock.advance(269.9);
    queue.drain();
    EXPECT_FALSE(fired);
    EXPECT_TRUE(deadline.isScheduled());
    clock.advance(0.1);
    EXPECT_EQ(queue.drain(), 1u);
    EXPECT_TRUE(fired);
    EXPECT_FALSE(deadline.isScheduled());
}

TEST(MainQueueDeadlines, RepeatingFiresOncePerElapsedInterval) {
    ManualClock clock;
    MainQueue queue(clock);
    std::vector<std::string> log;
    auto tick = queue.every(2, [&] { log.push_back("tick@" + std::to_string(int(clock.now() - 1000))); });
    auto once = queue.after(3, [&] { log.push_back("once"); });
    clock.advance(1);
    queue.drain();
    EXPECT_TRUE(log.empty());
    clock.advance(9);
    queue.drain();
    // Every elapsed interval fires, in due order with the one-shot between them.
    EXPECT_EQ(log, (std::vector<std::string>{"tick@10", "once", "tick@10", "tick@10", "tick@10", "tick@10"}));
    EXPECT_TRUE(tick.isScheduled());
    tick.cancel();
    clock.advance(10);
    EXPECT_EQ(queue.drain(), 0u);
}

TEST(MainQueueDeadlines, CancelledNeverRunsEvenWhenAlreadyDue) {
    ManualClock clock;
    MainQueue queue(clock);
    int runs = 0;
    auto cancelled = queue.after(1, [&] { ++runs; });
    auto destroyed = std::make_unique<Deadline>(queue.after(1, [&] { ++runs; }));
    auto replaced = queue.after(1, [&] { ++runs; });
    clock.advance(5);  // all three are due now
    cancelled.cancel();
    cancelled.cancel();  // idempotent
    destroyed.reset();
    replaced = queue.after(1, [&] { runs += 100; });  // assignment cancels the old one
    EXPECT_FALSE(cancelled.isScheduled());
    queue.drain();
    EXPECT_EQ(runs, 0);
    clock.advance(1);
    queue.drain();
    EXPECT_EQ(runs, 100);
}

TEST(MainQueueDeadlines, ReArmingManyTimesRunsOnlyTheLast) {
    ManualClock clock;
    MainQueue queue(clock);
    int last = -1;
    int runs = 0;
    Deadline idle;
    for (int i = 0; i < 20000; ++i) {
        idle = queue.after(270, [&, i] {
            last = i;
            ++runs;
        });
        if (i % 1000 == 0) clock.advance(1);
    }
    clock.advance(270);
    EXPECT_EQ(queue.drain(), 1u);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(last, 19999);
}

TEST(MainQueueDeadlines, CancelFromAnotherThreadAndFromItsOwnCallback) {
    ManualClock clock;
    MainQueue queue(clock);
    int ticks = 0;
    Deadline selfCancelling;
    selfCancelling = queue.every(1, [&] {
        if (++ticks == 3) selfCancelling.cancel();
    });
    auto other = queue.after(1, [&] { ADD_FAILURE() << "cancelled on another thread"; });
    clock.advance(1);
    std::thread([&] { other.cancel(); }).join();
    clock.advance(9);
    queue.drain();
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(selfCancelling.isScheduled());
}

TEST(MainQueueDeadlines, CallbackCanRescheduleItself) {
    ManualClock clock;
    MainQueue queue(clock);
    std::vector<Seconds> times;
    Deadline next;
    std::function<void()> arm = [&] {
        next = queue.after(5, [&] {
            times.push_back(clock.now() - 1000);
            if (times.size() < 3) arm();
        });
    };
    arm();
    for (int i = 0; i < 4; ++i) {
        clock.advance(5);
        queue.drain();
    }
    EXPECT_EQ(times, (std::vector<Seconds>{5, 10, 15}));
}

TEST(MainQueue, WorkRunsInOrderAndDrainRunsWhatWorkQueues) {
    ManualClock clock;
    MainQueue queue(clock);
    std::vector<int> order;
    queue.async([&] {
        order.push_back(1);
        queue.async([&] { order.push_back(3); });
    });
    queue.async([&] { order.push_back(2); });
    EXPECT_EQ(queue.drain(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(queue.drain(), 0u);
}

TEST(MainQueue, WorkSubmittedAfterTheClockMovedRunsAfterDueDeadlines) {
    ManualClock clock;
    MainQueue queue(clock);
    std::vector<std::string> order;
    queue.async([&] { order.push_back("early work"); });
    auto d = queue.after(1, [&] { order.push_back("deadline"); });
    clock.advance(1);
    queue.async([&] { order.push_back("late work"); });
    queue.drain();
    EXPECT_EQ(order, (std::vector<std::string>{"early work", "deadline", "late work"}));
}

TEST(MainQueue, AsyncFromOtherThreadsWakesRun) {
    MainQueue queue;
    std::atomic<int> count{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) queue.async([&] { ++count; });
        });
    EXPECT_TRUE(queue.runUntil([&] { return count == 400; }, 5));
    for (auto& thread : threads) thread.join();
}

TEST(MainQueue, RunUntilNoticesAConditionSetElsewhere) {
    ManualClock clock;
    MainQueue queue(clock);
    std::atomic<bool> flag{false};
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        flag = true;  // nothing is queued on the main queue
    });
    const Seconds start = uptimeNow();
    EXPECT_TRUE(queue.runUntil([&] { return flag.load(); }, 5));
    EXPECT_LT(uptimeNow() - start, 2.0);
    setter.join();
}

TEST(MainQueue, RunSleepsUntilSystemClockDeadline) {
    MainQueue queue;
    const Seconds start = uptimeNow();
    Seconds firedAt = 0;
    auto d = queue.after(0.05, [&] {
        firedAt = uptimeNow();
        queue.stop();
    });
    queue.run();
    EXPECT_GE(firedAt - start, 0.05);
    EXPECT_LT(firedAt - start, 2.0);
}

TEST(MainQueue, StopFromAnotherThreadEndsRun) {
    MainQueue queue;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queue.stop();
    });
    const Seconds start = uptimeNow();
    queue.run();
    stopper.join();
    EXPECT_LT(uptimeNow() - start, 2.0);
    // A later run is not stopped by the earlier stop().
    bool ran = false;
    queue.async([&] { ran = true; });
    EXPECT_TRUE(queue.runUntil([&] { return ran; }, 2));
}

TEST(MainQueue, RunForReturnsAfterItsTimeAndRunUntilReportsFailure) {
    ManualClock clock;
    MainQueue queue(clock);
    const Seconds start = uptimeNow();
    queue.runFor(0.05);
    EXPECT_GE(uptimeNow() - start, 0.04);
    EXPECT_FALSE(queue.runUntil([] { return false; }, 0.02));
}

TEST(MainQueue, RunOnManualClockWakesWhenClockAdvances) {
    ManualClock clock;
    MainQueue queue(clock);
    std::atomic<bool> fired{false};
    auto d = queue.after(10, [&] { fired = true; });
    std::thread advancer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        clock.advance(10);
    });
    EXPECT_TRUE(queue.runUntil([&] { return fired.load(); }, 5));
    advancer.join();
}

TEST(MainQueue, IsCurrentOnItsOwnThreadOnly) {
    MainQueue queue;
    EXPECT_TRUE(queue.isCurrent());
    bool insideWork = false;
    queue.async([&] { insideWork = queue.isCurrent(); });
    queue.drain();
    EXPECT_TRUE(insideWork);
    bool elsewhere = true;
    std::thread([&] { elsewhere = queue.isCurrent(); }).join();
    EXPECT_FALSE(elsewhere);
}

TEST(MainQueue, DestructionCancelsDeadlinesThatOutliveIt) {
    ManualClock clock;
    Deadline survivor;
    {
        MainQueue queue(clock);
        survivor = queue.after(1, [] {});
        EXPECT_TRUE(survivor.isScheduled());
    }
    EXPECT_FALSE(survivor.isScheduled());
}

TEST(SerialQueue, RunsWorkInOrderAndSyncWaits) {
    SerialQueue queue("org.example.tandril.test.order");
    std::vector<int> order;
    for (int i = 0; i < 500; ++i) queue.async([&, i] { order.push_back(i); });
    queue.sync([&] { order.push_back(-1); });
    ASSERT_EQ(order.size(), 501u);
    for (int i = 0; i < 500; ++i) ASSERT_EQ(order[i], i);
    EXPECT_EQ(order.back(), -1);
}

TEST(SerialQueue, IsCurrentThreadNameAndSyncFromInside) {
    SerialQueue queue("org.example.tandril.control-writer");
    EXPECT_EQ(queue.label(), "org.example.tandril.control-writer");
    EXPECT_FALSE(queue.isCurrent());
    bool current = false;
    bool nested = false;
    std::string name;
    queue.sync([&] {
        current = queue.isCurrent();
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name = buffer;
        queue.sync([&] { nested = true; });  // runs inline rather than deadlocking
    });
    EXPECT_TRUE(current);
    EXPECT_TRUE(nested);
    EXPECT_EQ(name, ".control-writer");  // the last 15 bytes fit the kernel's limit
}

TEST(SerialQueue, SyncRethrowsTheWorksException) {
    SerialQueue queue("org.example.tandril.test.throw");
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    bool alive = false;
    queue.sync([&] { alive = true; });
    EXPECT_TRUE(alive);
}

TEST(SerialQueue, ManualClockAdvanceFiresDeadlinesBeforeLaterWork) {
    ManualClock clock;
    SerialQueue queue("org.example.tandril.test.manual", clock);
    std::vector<std::string> log;  // touched on the queue only
    auto watchdog = queue.after(10, [&] { log.push_back("hung"); });
    auto alive = queue.every(2, [&] { log.push_back("alive"); });
    clock.advance(4);
    queue.sync([&] { log.push_back("checked"); });
    clock.advance(6);
    queue.sync([&] { log.push_back("end"); });
    // At 10 s both are due: the watchdog was scheduled first, so it fires first.
    EXPECT_EQ(log, (std::vector<std::string>{"alive", "alive", "checked", "alive", "alive", "hung", "alive", "end"}));
}

TEST(SerialQueue, ManualClockAdvanceWakesAnIdleQueue) {
    ManualClock clock;
    SerialQueue queue("org.example.tandril.test.wake", clock);
    std::promise<void> fired;
    auto d = queue.after(270, [&] { fired.set_value(); });
    clock.advance(270);
    EXPECT_EQ(fired.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

TEST(SerialQueue, SystemClockDeadlinesFire) {
    SerialQueue queue("org.example.tandril.test.system");
    std::atomic<int> ticks{0};
    std::promise<void> threeTicks, once;
    auto repeating = queue.every(0.01, [&] {
        if (++ticks == 3) threeTicks.set_value();
    });
    auto oneShot = queue.after(0.02, [&] { once.set_value(); });
    EXPECT_EQ(threeTicks.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(once.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_GE(ticks.load(), 3);
}

TEST(SerialQueue, DestructorFinishesQueuedWorkAndCancelsDeadlines) {
    std::atomic<int> done{0};
    Deadline pending;
    {
        SerialQueue queue("org.example.tandril.test.teardown");
        queue.async([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
        for (int i = 0; i < 10; ++i) queue.async([&] { ++done; });
        pending = queue.after(0.001, [] { ADD_FAILURE() << "deadline ran during teardown"; });
    }
    EXPECT_EQ(done.load(), 10);
    EXPECT_FALSE(pending.isScheduled());
}

TEST(SerialQueue, CanBeDestroyedFromItsOwnWork) {
    auto queue = std::make_unique<SerialQueue>("org.example.tandril.test.self");
    std::promise<void> destroyed;
    SerialQueue* raw = queue.get();
    raw->async([&queue, &destroyed] {
        queue.reset();
        destroyed.set_value();
    });
    EXPECT_EQ(destroyed.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

void enteredFromAnywhere(const Queue& queue) { requireMainQueue(queue); }

TEST(MainQueueCheck, PassesOnItsQueueAndAbortsNamingTheCallerElsewhere) {
    ASSERT_TRUE(mainQueueChecksEnabled());  // test builds carry the check
    MainQueue queue;
    enteredFromAnywhere(queue);  // the creating thread drives it until another runs it
    bool ranInside = false;
    queue.async([&] {
        enteredFromAnywhere(queue);
        ranInside = true;
    });
    queue.drain();
    EXPECT_TRUE(ranInside);

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread other([&] { enteredFromAnywhere(queue); });
            other.join();
        },
        "enteredFromAnywhere.*off its main queue \"main\"");
}

}  // namespace
