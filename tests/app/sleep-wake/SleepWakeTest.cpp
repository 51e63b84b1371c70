// The sleep and wake area on its own: the order the rest of the app is told of sleep and wake,
// each announcement acted on once, a screen's sleep inside the computer's, and quitting.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/link/ChannelDirectory.h"
#include "app/sleep-wake/SleepWake.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/MainQueueCheck.h"
#include "platform/dbus/DBusConnection.h"
#include "platform/sleep/SessionLockWatch.h"
#include "support/dbus/PrivateBus.h"
#include "support/areas/FakeAccountSleep.h"
#include "support/areas/FakeCableSleep.h"
#include "support/areas/FakeLinkGoodbyes.h"
#include "support/areas/FakeLocalRouteSleep.h"
#include "support/areas/FakePeerManifests.h"
#include "support/link/NoChannels.h"

namespace tandril {
namespace {

using test::NoChannels;

using Steps = std::vector<std::string>;

struct SleepWakeArea : ::testing::Test {
    MainQueue main;
    NoChannels channels;
    test::FakeCableSleep cables;
    test::FakeLinkGoodbyes goodbyes;
    test::FakePeerManifests manifests;
    test::FakeAccountSleep account;
    test::FakeLocalRouteSleep local;
    bool terminating = false;
    Steps steps;
    std::shared_ptr<SleepWake> area = make();

    std::shared_ptr<SleepWake> make() {
        cables.log = goodbyes.log = account.log = local.log = &steps;
        SleepWake::Services s{main, channels, cables, goodbyes, manifests, account, local};
        auto step = [this](std::string name) { return [this, name] { steps.push_back(name); }; };
        auto shown = [this](std::string name) {
            return [this, name](bool flag) { steps.push_back(name + (flag ? "(screens)" : "")); };
        };
        s.terminating = [this] { return terminating; };
        s.hostSleeping = [this](bool sleeping) { steps.push_back(sleeping ? "asleep" : "awake"); };
        s.filesWillSleep = step("files");
        s.stopSessions = shown("stop");
        s.rowsAsleep = step("rows");
        s.resume = shown("resume");
        return std::make_shared<SleepWake>(std::move(s));
    }

    Steps take() { return std::exchange(steps, {}); }
};

TEST_F(SleepWakeArea, SleepAndWakeTellTheAppInOrderOnceEach) {
    const auto before = area->sleepGeneration();
    area->systemWillSleep();
    EXPECT_EQ(take(), (Steps{"asleep", "files", "goodbye", "cable-sleep", "stop", "rows", "account-sleep", "local-sleep"}));
    EXPECT_TRUE(area->hostSleeping());
    EXPECT_FALSE(area->accepts(before));
    area->systemWillSleep();
    // The screens going dark while the computer sleeps change nothing.
    area->screensDidSleep();
    EXPECT_EQ(take(), Steps{});

    area->systemDidWake();
    EXPECT_EQ(take(), (Steps{"awake", "cable-wake", "local-wake", "resume", "account-restore", "base-links"}));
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
    EXPECT_EQ(take(), (Steps{"cable-wake(screens)", "local-base-link", "resume(screens)"}));

    terminating = true;
    area->systemWillSleep();
    area->screensDidSleep();
    EXPECT_EQ(take(), Steps{});
    EXPECT_FALSE(area->hostSleeping());
}

// A session manager on the test's own bus that names the session only when the test lets it, and
// reports it unlocked.
struct LateSessionManager {
    std::shared_ptr<dbus::Connection> bus;
    dbus::Handle manager, session;
    std::mutex lock;
    std::condition_variable changed;
    bool answer = false;
    int asked = 0;

    explicit LateSessionManager(const std::string& address) : bus(dbus::Connection::open(address)) {
        dbus::Interface calls{"org.freedesktop.login1.Manager", {}, {}};
        calls.methods["GetSessionByPID"] = {"u", "o", [this](const dbus::Incoming&) {
            std::unique_lock hold(lock);
            ++asked;
            changed.notify_all();
            // Held on the stand-in's own bus worker; the deadline only bounds a failure.
            changed.wait_for(hold, std::chrono::seconds(20), [this] { return answer; });
            return dbus::Reply{{dbus::Value::objectPath("/org/freedesktop/login1/session/_31")}, {}, {}};
        }};
        manager = bus->exportObject("/org/freedesktop/login1", {calls});
        dbus::Interface state{"org.freedesktop.login1.Session", {}, {}};
        state.properties["LockedHint"] = {"b", [] { return dbus::Value::boolean(false); }, {}};
        session = bus->exportObject("/org/freedesktop/login1/session/_31", {state});
        if (!bus->requestNameAndWait("org.freedesktop.login1")) throw std::runtime_error("test bus: name taken");
    }
    ~LateSessionManager() { release(); }
    bool awaitAsked() {
        std::unique_lock hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(20), [this] { return asked > 0; });
    }
    void release() {
        const std::lock_guard hold(lock);
        answer = true;
        changed.notify_all();
    }
};

// The lock's first read waits on the session manager, which may be slow to answer: the main queue
// goes on answering meanwhile, the lock counts as unknown (so locked) until the answer, and then
// follows it.
TEST_F(SleepWakeArea, TheLocksFirstReadNeverHoldsTheMainQueue) {
    test::PrivateBus bus;
    LateSessionManager logind(bus.address());
    const Seconds began = uptimeNow();
    area->followLock(std::make_unique<SessionLockWatch>(dbus::Connection::open(bus.address()), main));
    EXPECT_LT(uptimeNow() - began, 1.0) << "the main queue waited for the session manager";
    ASSERT_TRUE(logind.awaitAsked());
    for (int tick = 0; tick < 5; ++tick) {
        bool answered = false;
        const Seconds posted = uptimeNow();
        main.async([&] { answered = true; });
        ASSERT_TRUE(main.runUntil([&] { return answered; }, 1));
        EXPECT_LT(uptimeNow() - posted, 0.5);
        EXPECT_TRUE(area->screenLocked()) << "unknown until the session manager answers";
    }
    logind.release();
    ASSERT_TRUE(main.runUntil([&] { return !area->screenLocked(); }, 20));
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
