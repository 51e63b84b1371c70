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

TEST(SessionLockWatch, WithoutASessionManagerNothingIsFollowed) {
    MainQueue main;
    SessionLockWatch watch(dbus::Connection::open(std::string("unix:path=/nonexistent/tandril-bus")), main);
    EXPECT_FALSE(watch.start());
    EXPECT_TRUE(watch.sessionPath().empty());
}

}  // namespace
}  // namespace tandril
