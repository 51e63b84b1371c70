// Sleep and wake from a session manager stand-in on a bus of the test's own: real signals and a
// real inhibitor descriptor cross a real bus.
#include <gtest/gtest.h>

#include "platform/dbus/DBusConnection.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/sleep/DisplaySleepWatch.h"
#include "platform/sleep/SleepWatch.h"
#include "support/dbus/PrivateBus.h"
#include "support/Wait.h"
#include "support/mirror/FakeLogind.h"

namespace tandril {
namespace {

struct SleepWatchTest : ::testing::Test {
    test::PrivateBus bus;
    test::FakeLogind logind{bus.address()};
    MainQueue main;
    std::vector<std::string> events;
    // What the watch held while each handler ran.
    std::vector<bool> heldDuring;

    std::unique_ptr<SleepWatch> watch() {
        auto watch = std::make_unique<SleepWatch>(dbus::Connection::open(bus.address()), main);
        SleepWatch* raw = watch.get();
        watch->onWillSleep = [this, raw] {
            events.push_back("sleep");
            heldDuring.push_back(raw->holdsDelay() && logind.inhibitors().size() == 1);
        };
        watch->onDidWake = [this] { events.push_back("wake"); };
        watch->start();
        return watch;
    }

    // The session manager has handed out its one inhibitor; the watch keeps it once the reply has
    // reached it, which has no event of its own, so that is polled.
    bool heldByTheWatch(const SleepWatch& watch) {
        return test::waitUntil([&] { return watch.holdsDelay(); }) && logind.inhibitors().size() == 1;
    }
};

TEST_F(SleepWatchTest, HoldsTheSuspendForTheGoodbyeAndTakesItAgainOnWake) {
    auto sleep = watch();
    ASSERT_TRUE(logind.awaitInhibitors(1));
    ASSERT_TRUE(heldByTheWatch(*sleep));
    const auto taken = logind.inhibitors().front();
    EXPECT_EQ(taken.what, "sleep");
    EXPECT_EQ(taken.mode, "delay");
    EXPECT_EQ(taken.who, "Tandril");

    logind.prepareForSleep(true);
    ASSERT_TRUE(main.runUntil([&] { return !events.empty(); }, 20));
    EXPECT_EQ(events, (std::vector<std::string>{"sleep"}));
    EXPECT_EQ(heldDuring, (std::vector<bool>{true}));  // the suspend still waited while the handler ran
    EXPECT_FALSE(sleep->holdsDelay());
    EXPECT_TRUE(logind.awaitInhibitors(0));

    logind.prepareForSleep(false);
    ASSERT_TRUE(main.runUntil([&] { return events.size() == 2; }, 20));
    EXPECT_EQ(events.back(), "wake");
    EXPECT_TRUE(logind.awaitInhibitors(1));
    EXPECT_TRUE(heldByTheWatch(*sleep));
    EXPECT_EQ(logind.taken().size(), 2u);

    // Dropping the watch lets the suspend go.
    sleep.reset();
    EXPECT_TRUE(logind.awaitInhibitors(0));
}

TEST_F(SleepWatchTest, ABusyMainQueueDoesNotHoldTheMachineAwake) {
    auto sleep = watch();
    ASSERT_TRUE(logind.awaitInhibitors(1));
    ASSERT_TRUE(heldByTheWatch(*sleep));
    logind.prepareForSleep(true);
    // The main queue is not pumped: the limit lets go on its own.
    EXPECT_TRUE(logind.awaitInhibitors(0, SleepWatch::delayLimit + 20));
    ASSERT_TRUE(main.runUntil([&] { return !events.empty(); }, 20));
    EXPECT_EQ(events, (std::vector<std::string>{"sleep"}));
}

TEST(SleepWatch, WithoutASessionManagerNothingIsFollowed) {
    MainQueue main;
    SleepWatch watch(dbus::Connection::open(std::string("unix:path=/nonexistent/tandril-bus")), main);
    watch.start();
    EXPECT_FALSE(watch.holdsDelay());
}

}  // namespace
}  // namespace tandril

namespace tandril {
namespace {

// The desktop's screen saver under either name it goes by: the common one, or GNOME's shell's own.
TEST(DisplaySleepWatch, FollowsTheScreenSaverOfItsOwnBusOnly) {
    struct Saver {
        const char* service;
        const char* path;
        const char* interface;
    };
    for (const auto& name : {Saver{DisplaySleepWatch::service, DisplaySleepWatch::path, DisplaySleepWatch::interface},
                             Saver{DisplaySleepWatch::shellService, DisplaySleepWatch::shellPath, DisplaySleepWatch::shellInterface}}) {
        SCOPED_TRACE(name.service);
        test::PrivateBus bus;
        auto saver = dbus::Connection::open(bus.address());
        ASSERT_TRUE(saver->requestNameAndWait(name.service));
        auto impostor = dbus::Connection::open(bus.address());
        MainQueue main;
        std::vector<std::string> events;
        auto connection = dbus::Connection::open(bus.address());
        DisplaySleepWatch watch(connection, main);
        watch.onScreensSleep = [&] { events.push_back("dark"); };
        watch.onScreensWake = [&] { events.push_back("lit"); };
        watch.start();
        // The bus handles a connection's messages in order: after this round trip the match is in place.
        ASSERT_TRUE(connection->callAndWait({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", {}}).ok());
        const auto announce = [&](dbus::Connection& from, bool active) {
            from.emitSignal(name.path, name.interface, "ActiveChanged", {dbus::Value::boolean(active)});
        };
        announce(*impostor, true);  // not the screen saver's owner: ignored
        announce(*saver, true);
        announce(*saver, false);
        ASSERT_TRUE(main.runUntil([&] { return events.size() == 2; }, 20));
        EXPECT_EQ(events, (std::vector<std::string>{"dark", "lit"}));
    }
}

}  // namespace
}  // namespace tandril
