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
// (org.freedesktop.login1 on the system bus): the session's `Lock` signal, and its `Active`
// property turning false (another session took the seat).
class SessionLockWatch {
public:
    static constexpr const char* service = "org.freedesktop.login1";
    static constexpr const char* managerPath = "/org/freedesktop/login1";
    static constexpr const char* sessionInterface = "org.freedesktop.login1.Session";

    SessionLockWatch(std::shared_ptr<dbus::Connection> bus, Queue& main);
    ~SessionLockWatch();
    SessionLockWatch(const SessionLockWatch&) = delete;
    SessionLockWatch& operator=(const SessionLockWatch&) = delete;

    // Main queue; set before start().
    std::function<void()> onLocked;
    std::function<void()> onInactive;

    // Finds the session (by this process, else $XDG_SESSION_ID) and follows it. False when no
    // session manager answers or the process belongs to no session: nothing is followed then.
    bool start();
    // The session's object path once started; empty before or without one.
    std::string sessionPath() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tandril
