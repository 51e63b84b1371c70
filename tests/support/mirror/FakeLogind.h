#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A stand-in for the session manager on a test's own bus: Inhibit hands out one end of a pipe and
// lists the inhibitor until its holder closes that end, as the real one does; one session with its
// Lock signal and its LockedHint and Active properties, which is also the user's graphical session
// (the User object's Display).
namespace tandril::test {

struct FakeInhibitor {
    std::string what, who, why, mode;
    std::uint32_t pid = 0;
};

class FakeLogind {
public:
    // Where the callers run: in the session's own scope, where GetSessionByPID names it (a login
    // started from a console or a display manager without systemd's user manager), or, as on a
    // systemd-managed GNOME login, in the user manager's `app-*.scope` units, for which
    // GetSessionByPID knows no session (NoSessionForPID) and only the user's Display names it.
    enum class Callers { inTheSession, inTheUserManager };
    explicit FakeLogind(const std::string& address, Callers callers = Callers::inTheSession);
    ~FakeLogind();
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    // Inhibitors whose holder still keeps its descriptor.
    std::vector<FakeInhibitor> inhibitors() const;
    // Waits until exactly `count` inhibitors are held: woken by each take and by the kernel when a
    // holder closes its end. The deadline only bounds a failure.
    bool awaitInhibitors(std::size_t count, double seconds = 20) const;
    // Every inhibitor ever taken.
    std::vector<FakeInhibitor> taken() const;
    // Announces the machine going to sleep (true) or having woken (false), as PrepareForSleep.
    void prepareForSleep(bool sleeping);
    // The one session GetSessionByPID names for every process (in the session's scope), GetSession
    // names for its id and the user's Display names; its Lock and Unlock signals, and its Active
    // property turning false.
    static constexpr const char* sessionID = "1";
    static constexpr const char* sessionPath = "/org/freedesktop/login1/session/_31";
    void lockSession();
    void unlockSession();
    void deactivateSession();
    // The session's LockedHint property (read by Get), changed with PropertiesChanged alone and no
    // Lock signal, as screen lockers leave it.
    void setLockedHint(bool locked);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace tandril::test
