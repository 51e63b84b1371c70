#pragma once
#include <functional>
#include <memory>
#include <string>

namespace tandril {

class Queue;
namespace dbus {
class Connection;
}

// This process's login session being locked or leaving the foreground, from the session manager
// (org.freedesktop.login1 on the system bus): the session's `Lock` signal, its `LockedHint`
// property (read at the start and followed after: screen lockers set it without the signal), and
// its `Active` property turning false (another session took the seat). With the session bus given
// too, GNOME's shell's own lock screen counts as well: its shield's `ActiveChanged`, and whether it
// is up at the start (`GetActive`), which the shell alone may know (it tells the session manager
// only where it has a session of its own there, and the screen saver's name that re-sends its
// signal is another program's, there only while that runs).
class SessionLockWatch {
public:
    static constexpr const char* service = "org.freedesktop.login1";
    static constexpr const char* managerPath = "/org/freedesktop/login1";
    static constexpr const char* sessionInterface = "org.freedesktop.login1.Session";
    static constexpr const char* shieldService = "org.gnome.Shell.ScreenShield";
    static constexpr const char* shieldPath = "/org/gnome/ScreenSaver";
    static constexpr const char* shieldInterface = "org.gnome.ScreenSaver";

    // `shell`: the session bus, where GNOME's shell serves its shield; none follows the session
    // manager alone.
    SessionLockWatch(std::shared_ptr<dbus::Connection> bus, Queue& main, std::shared_ptr<dbus::Connection> shell = nullptr);
    ~SessionLockWatch();
    SessionLockWatch(const SessionLockWatch&) = delete;
    SessionLockWatch& operator=(const SessionLockWatch&) = delete;

    // Main queue; set before start().
    std::function<void()> onLocked;
    std::function<void()> onInactive;

    // Finds the session (LoginSessionLookup: by this process, else $XDG_SESSION_ID, else the
    // user's graphical session) and follows it; a session locked
    // already (or the shell's shield up) reports onLocked at once. False when no session manager
    // answers, the process belongs to no session, the session's LockedHint cannot be read, or a
    // shell serves its shield and does not say whether it is up: nothing is followed then, and a
    // caller that needs an unlocked screen refuses. Waits for the session manager's answers (up to
    // 5 s each): for a program that may block; a main queue that must keep answering uses the other.
    bool start();
    // The same without waiting: the session manager's answers come on the bus worker and each next
    // step on the main queue, where `started` finally runs with the outcome (never when the watch is
    // gone first). Main queue.
    void start(std::function<void(bool followed)> started);
    // The session's object path once started; empty before or without one.
    std::string sessionPath() const;
    // Whether the session was locked (or the shield up) when start() read it.
    bool lockedAtStart() const;
    // Whether it is locked now, as last heard (Lock and Unlock, LockedHint, the shield); any thread.
    bool locked() const;

    struct State;

private:
    struct Steps;
    std::shared_ptr<State> state_;
};

}  // namespace tandril
