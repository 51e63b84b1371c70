// The login session's lock and loss of the seat from a session manager stand-in on a bus of the
// test's own.
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/dbus/DBusConnection.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/sleep/LoginSessionLookup.h"
#include "platform/sleep/SessionLockWatch.h"
#include "support/dbus/PrivateBus.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/mirror/FakeLogind.h"

namespace tandril {
namespace {

// Starts the watch waiting for the session manager's answers, or on the main queue and then runs
// the queue until it says; whether it follows the session.
bool started(SessionLockWatch& watch, MainQueue& main, bool waits) {
    if (waits) return watch.start();
    std::optional<bool> followed;
    watch.start([&](bool answer) { followed = answer; });
    return main.runUntil([&] { return followed.has_value(); }, 20) && *followed;
}

TEST(SessionLockWatch, FollowsTheSessionManagersLockAndActiveOnly) {
    for (const bool waits : {true, false}) {
        SCOPED_TRACE(waits ? "started waiting" : "started on the main queue");
        test::PrivateBus bus;
        test::FakeLogind logind{bus.address()};
        MainQueue main;
        std::vector<std::string> events;
        SessionLockWatch watch(dbus::Connection::open(bus.address()), main);
        watch.onLocked = [&] { events.push_back("locked"); };
        watch.onInactive = [&] { events.push_back("inactive"); };
        ASSERT_TRUE(started(watch, main, waits));
        EXPECT_EQ(watch.sessionPath(), test::FakeLogind::sessionPath);

        // Another client posting the same signals is not the session manager.
        auto impostor = dbus::Connection::open(bus.address());
        impostor->emitSignal(test::FakeLogind::sessionPath, SessionLockWatch::sessionInterface, "Lock", {});
        logind.lockSession();
        ASSERT_TRUE(main.runUntil([&] { return events.size() == 1; }, 20));
        EXPECT_TRUE(watch.locked());
        // Unlocked: known to whoever asks next.
        logind.unlockSession();
        EXPECT_TRUE(main.runUntil([&] { return !watch.locked(); }, 10)) << "still locked after the Unlock signal";
        logind.deactivateSession();
        ASSERT_TRUE(main.runUntil([&] { return events.size() == 2; }, 20));
        main.runFor(0.2);
        EXPECT_EQ(events, (std::vector<std::string>{"locked", "inactive"}));
    }
}

// A systemd-managed GNOME login starts its programs in the user manager's scopes, in no session,
// and keeps XDG_SESSION_ID out of them: the watch follows the user's graphical session there, found
// whether it waits for the answers or not, and also where an XDG_SESSION_ID names a session gone.
TEST(SessionLockWatch, InNoSessionItFollowsTheUsersGraphicalSession) {
    for (const bool waits : {true, false})
        for (const char* named : {static_cast<const char*>(nullptr), "9"}) {
            SCOPED_TRACE(std::string(waits ? "waiting" : "on the main queue") + ", XDG_SESSION_ID " + (named ? named : "unset"));
            test::ScopedEnvironment environment;
            if (named) environment.set("XDG_SESSION_ID", named);
            else environment.unset("XDG_SESSION_ID");
            test::PrivateBus bus;
            test::FakeLogind logind{bus.address(), test::FakeLogind::Callers::inTheUserManager};
            MainQueue main;
            int locked = 0;
            SessionLockWatch watch(dbus::Connection::open(bus.address()), main);
            watch.onLocked = [&] { ++locked; };
            ASSERT_TRUE(started(watch, main, waits));
            EXPECT_EQ(watch.sessionPath(), test::FakeLogind::sessionPath);
            EXPECT_FALSE(watch.lockedAtStart());
            logind.lockSession();
            ASSERT_TRUE(main.runUntil([&] { return locked == 1; }, 20));
        }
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

// GNOME's shell's shield on the session bus: up at the start, or raised after, is a lock whether
// or not the session manager knows; a shell that serves the shield and does not answer leaves
// nothing followed, and a desktop with no shell is followed through the session manager alone.
TEST(SessionLockWatch, TheShellsShieldLocksTheSessionAtTheStartAndAfter) {
    enum class Shell { down, up, silent, none };
    for (const Shell shell : {Shell::down, Shell::up, Shell::silent, Shell::none}) {
        SCOPED_TRACE(int(shell));
        test::PrivateBus system, session;
        test::FakeLogind logind{system.address()};
        auto shellBus = dbus::Connection::open(session.address());
        bool up = shell == Shell::up;
        dbus::Interface shield{SessionLockWatch::shieldInterface, {}, {}};
        shield.methods["GetActive"] = {"", "b", [&](const dbus::Incoming&) {
            if (shell == Shell::silent)
                return dbus::Reply::failure("org.freedesktop.DBus.Error.NoReply", "the shell is busy");
            return dbus::Reply{{dbus::Value::boolean(up)}, {}, {}};
        }};
        dbus::Handle object;
        if (shell != Shell::none) {
            object = shellBus->exportObject(SessionLockWatch::shieldPath, {shield});
            ASSERT_TRUE(shellBus->requestNameAndWait(SessionLockWatch::shieldService));
        }
        MainQueue main;
        int locked = 0;
        for (const bool waiting : {true, false}) {
            SCOPED_TRACE(waiting ? "start()" : "start(started)");
            locked = 0;
            SessionLockWatch watch(dbus::Connection::open(system.address()), main, dbus::Connection::open(session.address()));
            watch.onLocked = [&] { ++locked; };
            std::optional<bool> started;
            if (waiting) started = watch.start();
            else watch.start([&](bool followed) { started = followed; });
            ASSERT_TRUE(main.runUntil([&] { return started.has_value(); }, 20));
            EXPECT_EQ(*started, shell != Shell::silent);
            if (shell == Shell::silent) continue;
            EXPECT_EQ(watch.lockedAtStart(), shell == Shell::up);
            EXPECT_EQ(watch.locked(), shell == Shell::up);
            if (shell == Shell::up) {
                EXPECT_TRUE(main.runUntil([&] { return locked == 1; }, 20));
                continue;
            }
            if (shell == Shell::none) continue;
            // Another client's signal under the shield's path is not the shell's.
            auto impostor = dbus::Connection::open(session.address());
            impostor->emitSignal(SessionLockWatch::shieldPath, SessionLockWatch::shieldInterface, "ActiveChanged",
                                 {dbus::Value::boolean(true)});
            main.runFor(0.2);
            EXPECT_EQ(locked, 0);
            shellBus->emitSignal(SessionLockWatch::shieldPath, SessionLockWatch::shieldInterface, "ActiveChanged",
                                 {dbus::Value::boolean(true)});
            ASSERT_TRUE(main.runUntil([&] { return locked == 1; }, 20));
            EXPECT_TRUE(watch.locked());
            shellBus->emitSignal(SessionLockWatch::shieldPath, SessionLockWatch::shieldInterface, "ActiveChanged",
                                 {dbus::Value::boolean(false)});
            EXPECT_TRUE(main.runUntil([&] { return !watch.locked(); }, 20));
        }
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
    test::LogCapture logs("sleep");
    for (SessionLockWatch* watch : {&watch, &blind}) {
        std::optional<bool> started;
        watch->start([&](bool followed) { started = followed; });
        ASSERT_TRUE(main.runUntil([&] { return started.has_value(); }, 20));
        EXPECT_FALSE(*started);
        EXPECT_TRUE(watch->sessionPath().empty());
    }
    // Where no session manager answers at all, the log says so (not that there is no session).
    EXPECT_TRUE(logs.mentions("session manager unavailable: the session's lock is not followed"))
        << ::testing::PrintToString(logs.snapshot());
}

// A logind of the test's own in which this process belongs to no session and the user's Display is
// (id, path); `more` adds methods to its manager.
struct SessionlessLogind {
    SessionlessLogind(const std::string& busAddress, std::string id, std::string path,
                      std::map<std::string, dbus::Method> more = {})
        : connection(dbus::Connection::open(busAddress)) {
        const std::string userPath = "/org/freedesktop/login1/user/_" + std::to_string(::getuid());
        dbus::Interface manager{"org.freedesktop.login1.Manager", std::move(more), {}};
        manager.methods["GetSessionByPID"] = {"u", "o", [](const dbus::Incoming&) {
            return dbus::Reply::failure("org.freedesktop.login1.NoSessionForPID", "PID does not belong to any known session");
        }};
        manager.methods["GetUser"] = {"u", "o", [userPath](const dbus::Incoming&) {
            return dbus::Reply{{dbus::Value::objectPath(userPath)}, {}, {}};
        }};
        dbus::Interface user{"org.freedesktop.login1.User", {}, {}};
        user.properties["Display"] = {"(so)", [id, path] {
            return dbus::Value::structure({dbus::Value::string(id), dbus::Value::objectPath(path)});
        }, {}};
        managerObject = connection->exportObject("/org/freedesktop/login1", {manager});
        userObject = connection->exportObject(userPath, {user});
        named = connection->requestNameAndWait("org.freedesktop.login1");
    }
    std::shared_ptr<dbus::Connection> connection;
    dbus::Handle managerObject, userObject;
    bool named = false;
};

// A user without a graphical session has a Display of ("", "/"): no session, so a process in none of
// its own follows nothing, and no half of such an answer is taken for a session either.
TEST(SessionLockWatch, AUserWithoutAGraphicalSessionGivesNoneToFollow) {
    test::ScopedEnvironment environment;
    environment.unset("XDG_SESSION_ID");
    struct Display {
        const char* id;
        const char* path;
    };
    for (const Display display : {Display{"", "/"}, Display{"1", "/"}, Display{"", test::FakeLogind::sessionPath},
                                  Display{"../1", test::FakeLogind::sessionPath}}) {
        SCOPED_TRACE(std::string("Display ('") + display.id + "', '" + display.path + "')");
        test::PrivateBus bus;
        const SessionlessLogind logind(bus.address(), display.id, display.path);
        ASSERT_TRUE(logind.named);

        auto asker = dbus::Connection::open(bus.address());
        EXPECT_FALSE(LoginSessionLookup::userDisplay(*asker, 5).has_value());
        EXPECT_FALSE(LoginSessionLookup::find(*asker, 5).has_value());
        MainQueue main;
        SessionLockWatch watch(dbus::Connection::open(bus.address()), main);
        EXPECT_FALSE(watch.start());
        EXPECT_TRUE(watch.sessionPath().empty());
    }
}

// A process in no session of its own, started from another login of the user (a terminal's, with
// XDG_SESSION_ID), belongs to that login, not to the user's graphical one; an id that names no
// session, or is no plain id, leaves the graphical one.
TEST(LoginSessionLookup, TheSessionXdgSessionIdNamesComesBeforeTheUsersDisplay) {
    constexpr const char* namedPath = "/org/freedesktop/login1/session/_35";
    constexpr const char* displayPath = "/org/freedesktop/login1/session/_31";
    test::PrivateBus bus;
    const SessionlessLogind logind(bus.address(), "1", displayPath, {{"GetSession", {"s", "o", [](const dbus::Incoming& call) {
        const std::string* named = call.arguments.empty() ? nullptr : call.arguments[0].asString();
        if (!named || *named != "5")
            return dbus::Reply::failure("org.freedesktop.login1.NoSuchSession", "No such session");
        return dbus::Reply{{dbus::Value::objectPath(namedPath)}, {}, {}};
    }}}});
    ASSERT_TRUE(logind.named);

    struct Case {
        const char* named;
        const char* id;
        const char* path;
    };
    for (const Case c : {Case{"5", "5", namedPath}, Case{"7", "1", displayPath}, Case{"../5", "1", displayPath}}) {
        SCOPED_TRACE(std::string("XDG_SESSION_ID ") + c.named);
        test::ScopedEnvironment environment;
        environment.set("XDG_SESSION_ID", c.named);
        auto asker = dbus::Connection::open(bus.address());
        const auto found = LoginSessionLookup::find(*asker, 5);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->id, c.id);
        EXPECT_EQ(found->path, c.path);
    }
}

// logind places a process by the pid it is asked about: the lookup asks about this process, never
// the one that started it, which may sit in another session or in none.
TEST(LoginSessionLookup, ThisProcessIsAskedAfterByItsOwnPid) {
    test::ScopedEnvironment environment;
    environment.unset("XDG_SESSION_ID");
    test::PrivateBus bus;
    auto logind = dbus::Connection::open(bus.address());
    dbus::Interface manager{"org.freedesktop.login1.Manager", {}, {}};
    manager.methods["GetSessionByPID"] = {"u", "o", [](const dbus::Incoming& call) {
        if (call.arguments.empty() || call.arguments[0].asUint32() != static_cast<std::uint32_t>(::getpid()))
            return dbus::Reply::failure("org.freedesktop.login1.NoSessionForPID", "PID does not belong to any known session");
        return dbus::Reply{{dbus::Value::objectPath(test::FakeLogind::sessionPath)}, {}, {}};
    }};
    auto object = logind->exportObject("/org/freedesktop/login1", {manager});
    ASSERT_TRUE(logind->requestNameAndWait("org.freedesktop.login1"));
    auto asker = dbus::Connection::open(bus.address());
    const auto found = LoginSessionLookup::find(*asker, 5);
    ASSERT_TRUE(found) << "this process's own session was not found";
    EXPECT_EQ(found->path, test::FakeLogind::sessionPath);
}

}  // namespace
}  // namespace tandril
