// The sleep and wake area on its own: the order the rest of the app is told of sleep and wake,
// each announcement acted on once, a screen's sleep inside the computer's, and quitting.
#include <gtest/gtest.h>

#include <thread>

#include "app/link/ChannelDirectory.h"
#include "app/sleep-wake/SleepWake.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/MainQueueCheck.h"
#include "support/link/NoChannels.h"

namespace tandril {
namespace {

using test::NoChannels;

using Steps = std::vector<std::string>;

struct SleepWakeArea : ::testing::Test {
    MainQueue main;
    NoChannels channels;
    bool terminating = false;
    Steps steps;
    std::shared_ptr<SleepWake> area = make();

    std::shared_ptr<SleepWake> make() {
        SleepWake::Services s{main, channels};
        auto step = [this](std::string name) { return [this, name] { steps.push_back(name); }; };
        auto shown = [this](std::string name) {
            return [this, name](bool flag) { steps.push_back(name + (flag ? "(screens)" : "")); };
        };
        s.terminating = [this] { return terminating; };
        s.hostSleeping = [this](bool sleeping) { steps.push_back(sleeping ? "asleep" : "awake"); };
        s.filesWillSleep = step("files");
        s.goodbye = step("goodbye");
        s.cableRoutesSleep = shown("cable-sleep");
        s.stopSessions = shown("stop");
        s.rowsAsleep = step("rows");
        s.closeRoutes = step("close");
        s.cableRoutesWake = shown("cable-wake");
        s.openLocalRoute = step("local");
        s.resume = shown("resume");
        s.restoreAccount = step("account");
        s.cableBaseEvent = step("base");
        s.refreshBaseLink = step("base-link");
        return std::make_shared<SleepWake>(std::move(s));
    }

    Steps take() { return std::exchange(steps, {}); }
};

TEST_F(SleepWakeArea, SleepAndWakeTellTheAppInOrderOnceEach) {
    const auto before = area->sleepGeneration();
    area->systemWillSleep();
    EXPECT_EQ(take(), (Steps{"asleep", "files", "goodbye", "cable-sleep", "stop", "rows", "close"}));
    EXPECT_TRUE(area->hostSleeping());
    EXPECT_FALSE(area->accepts(before));
    area->systemWillSleep();
    // The screens going dark while the computer sleeps change nothing.
    area->screensDidSleep();
    EXPECT_EQ(take(), Steps{});

    area->systemDidWake();
    EXPECT_EQ(take(), (Steps{"awake", "cable-wake", "local", "resume", "account", "base"}));
    EXPECT_NE(area->sleepGeneration(), before);
    EXPECT_TRUE(area->accepts(area->sleepGeneration()));
    area->systemDidWake();
    EXPECT_EQ(take(), Steps{});
}

TEST_F(SleepWakeArea, TheScreensSleepAndWakeOnTheirOwnAndQuittingStopsSleep) {
    area->screensDidSleep();
    area->screensDidSleep();
    EXPECT_EQ(take(), (Steps{"cable-sleep(screens)", "stop(screens)"}));
    EXPECT_TRUE(area->displaySleeping());
    area->screensDidWake();
    area->screensDidWake();
    EXPECT_EQ(take(), (Steps{"cable-wake(screens)", "base-link", "resume(screens)"}));

    terminating = true;
    area->systemWillSleep();
    area->screensDidSleep();
    EXPECT_EQ(take(), Steps{});
    EXPECT_FALSE(area->hostSleeping());
}

TEST_F(SleepWakeArea, ACallFromAnotherThreadAbortsNamingIt) {
    ASSERT_TRUE(mainQueueChecksEnabled());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread other([&] { area->systemWillSleep(); });
            other.join();
        },
        "SleepWake::systemWillSleep.*off its main queue");
}

}  // namespace
}  // namespace tandril
