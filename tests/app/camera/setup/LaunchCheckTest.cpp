// The launch's camera check: the fresh-process questions on a worker, the check on the main queue
// with their answers, fresh probes again afterwards, and an end while a probe still runs.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/camera/setup/CameraLaunchCheck.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {
namespace {

// Probes that block until released and note where and how often they ran.
struct Probes {
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> presentCalls{0}, viewersCalls{0};
    std::atomic<bool> offMain{false};
    std::thread::id mainThread = std::this_thread::get_id();
    bool present = true;
    std::optional<int> viewers = 2;

    CameraLaunchCheck::Probes make() {
        return {[this] {
                    if (std::this_thread::get_id() != mainThread) {
                        offMain = true;
                        gate.wait();
                    }
                    ++presentCalls;
                    return present;
                },
                [this] {
                    ++viewersCalls;
                    return viewers;
                }};
    }
};

TEST(CameraLaunchCheck, TheCheckRunsOnTheMainQueueWithTheWorkersAnswersThenProbesAgain) {
    MainQueue main;
    Probes probes;
    auto launch = CameraLaunchCheck::create(main, probes.make());
    int checks = 0;
    launch->start([&] {
        ++checks;
        EXPECT_EQ(std::this_thread::get_id(), probes.mainThread);
        // Asked twice within the check, as the update and the stuck record do: no new probe.
        EXPECT_TRUE(launch->present());
        EXPECT_TRUE(launch->present());
        EXPECT_EQ(launch->viewers(), 2);
        EXPECT_EQ(probes.presentCalls, 1);
        EXPECT_EQ(probes.viewersCalls, 1);
    });
    // start returned while the worker's first probe is still held.
    ASSERT_TRUE(main.runUntil([&] { return probes.offMain.load(); }, 30));
    launch->start([&] { ADD_FAILURE() << "a second check"; });
    main.runFor(0.05);
    EXPECT_FALSE(launch->checked());
    EXPECT_EQ(checks, 0);

    probes.release.set_value();
    ASSERT_TRUE(main.runUntil([&] { return launch->checked(); }, 30));
    EXPECT_EQ(checks, 1);

    // After the check every question is a probe of its own, with what it says now.
    probes.present = false;
    probes.viewers.reset();
    EXPECT_FALSE(launch->present());
    EXPECT_EQ(launch->viewers(), std::nullopt);
    EXPECT_EQ(probes.presentCalls, 2);
    EXPECT_EQ(probes.viewersCalls, 2);
    main.runFor(0.05);
    EXPECT_EQ(checks, 1);
}

TEST(CameraLaunchCheck, EndedWhileAProbeRunsItWaitsForItAndNeverChecks) {
    MainQueue main;
    Probes probes;
    auto launch = CameraLaunchCheck::create(main, probes.make());
    bool checked = false;
    launch->start([&] { checked = true; });
    ASSERT_TRUE(main.runUntil([&] { return probes.offMain.load(); }, 30));
    // The held probe is let go only once the object is being ended.
    std::atomic<bool> ending{false};
    std::thread releaser([&] {
        while (!ending.load()) std::this_thread::yield();
        probes.release.set_value();
    });
    ending = true;
    launch.reset();  // waits for the worker
    EXPECT_EQ(probes.viewersCalls, 1);
    releaser.join();
    main.runFor(0.05);
    EXPECT_FALSE(checked);
}

TEST(CameraLaunchCheck, AQuestionFromAnotherThreadAbortsNamingIt) {
    ASSERT_TRUE(mainQueueChecksEnabled());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MainQueue main;
    auto launch = CameraLaunchCheck::create(main, {[] { return true; }, [] { return std::optional<int>(); }});
    EXPECT_DEATH(
        {
            std::thread other([&] { launch->present(); });
            other.join();
        },
        "CameraLaunchCheck::present.*off its main queue");
}

}  // namespace
}  // namespace tandril
