// The login session's lock and loss of the seat from a session manager stand-in on a bus of the
// test's own.
#include <gtest/gtest.h>

#include "platform/dbus/DBusConnection.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/sleep/SessionLockWatch.h"
#include "support/dbus/PrivateBus.h"
#include "support/mirror/FakeLogind.h"

namespace tandril {
namespace {

TEST(SessionLockWatch, FollowsTheSessionManagersLockAndActiveOnly) {
    test::PrivateBus bus;
    test::FakeLogind logind{bus.address()};
    MainQueue main;
    std::vector<std::string> events;
    SessionLockWatch watch(dbus::Connection::open(bus.address()), main);
    watch.onLocked = [&] { events.push_back("locked"); };
    watch.onInactive = [&] { events.push_back("inactive"); };
    ASSERT_TRUE(watch.start());
    EXPECT_EQ(watch.sessionPath(), test::FakeLogind::sessionPath);

    // Another client posting the same signals is not the session manager.
    auto impostor = dbus::Connection::open(bus.address());
    impostor->emitSignal(test::FakeLogind::sessionPath, SessionLockWatch::sessionInterface, "Lock", {});
    logind.lockSession();
    ASSERT_TRUE(main.runUntil([&] { return events.size() == 1; }, 20));
    logind.deactivateSession();
    ASSERT_TRUE(main.runUntil([&] { return events.size() == 2; }, 20));
    main.runFor(0.2);
    EXPECT_EQ(events, (std::vector<std::string>{"locked", "inactive"}));
}

// Screen lockers set LockedHint alone: a lock the watch reads at its start, or later sees change.
TEST(SessionLockWatch, ALockedHintAloneLocksTheSessionAtTheStartAndAfter) {
    for (const bool lockedFirst : {true, false}) {
        SCOPED_TRACE(lockedFirst ? "locked before the start" : "locked after the start");
        test::PrivateBus bus;
        test::FakeLogind logind{bus.address()};
        if (lockedFirst) logind.setLockedHint(true);
        MainQueue main;
        int locked = 0;
        SessionLockWatch watch(dbus::Connection::open(bus.address()), main);
        watch.onLocked = [&] { ++locked; };
        std::optional<bool> started;
        watch.start([&](bool followed) { started = followed; });
        EXPECT_FALSE(started) << "told on the main queue, once the session manager has answered";
        ASSERT_TRUE(main.runUntil([&] { return started.has_value(); }, 20));
        ASSERT_TRUE(*started);
        EXPECT_EQ(watch.lockedAtStart(), lockedFirst);
        if (!lockedFirst) {
            main.runFor(0.1);
            EXPECT_EQ(locked, 0);
            logind.setLockedHint(true);
        }
        ASSERT_TRUE(main.runUntil([&] { return locked == 1; }, 20));
        EXPECT_TRUE(watch.locked());
        // Unlocked again: known at once to whoever asks.
        logind.setLockedHint(false);
        EXPECT_TRUE(main.runUntil([&] { return !watch.locked(); }, 20));
    }
}

TEST(SessionLockWatch, WithoutASessionManagerOrItsLockStateNothingIsFollowed) {
    MainQueue main;
    SessionLockWatch watch(dbus::Connection::open(std::string("unix:path=/nonexistent/tandril-bus")), main);
    EXPECT_FALSE(watch.start());
    EXPECT_TRUE(watch.sessionPath().empty());

    // A session manager that names the session but cannot tell its lock is no watch either.
    test::PrivateBus bus;
    auto manager = dbus::Connection::open(bus.address());
    dbus::Interface calls{"org.freedesktop.login1.Manager", {}, {}};
    calls.methods["GetSessionByPID"] = {"u", "o", [](const dbus::Incoming&) {
        return dbus::Reply{{dbus::Value::objectPath(test::FakeLogind::sessionPath)}, {}, {}};
    }};
    auto object = manager->exportObject("/org/freedesktop/login1", {calls});
    ASSERT_TRUE(manager->requestNameAndWait("org.freedesktop.login1"));
    SessionLockWatch blind(dbus::Connection::open(bus.address()), main);
    EXPECT_FALSE(blind.start());
    EXPECT_TRUE(blind.sessionPath().empty());
    for (SessionLockWatch* watch : {&watch, &blind}) {
        std::optional<bool> started;
        watch->start([&](bool followed) { started = followed; });
        ASSERT_TRUE(main.runUntil([&] { return started.has_value(); }, 20));
        EXPECT_FALSE(*started);
        EXPECT_TRUE(watch->sessionPath().empty());
    }
}

}  // namespace
}  // namespace tandril
