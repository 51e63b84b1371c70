#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "platform/common/Fd.h"

namespace tandril {

class MenuBarInstance;

// Opening the app again while it runs (from the desktop's app list or a terminal): the later
// launch asks the running instance, over an owner-only local socket beside the instance lock, to
// handle the reopen, and then leaves. Only a peer of the same user is heard, and only one of the
// same login session reopens anything: the user's folders are shared by all of its sessions, and
// a menu opened for another session would show on a screen the person asking does not see.
namespace MenuBarReopen {
inline constexpr const char* socketName = "menu-bar.socket";
inline constexpr const char* request = "reopen\n";
inline constexpr const char* answer = "ok\n";
inline constexpr const char* elsewhere = "elsewhere\n";

enum class Answer {
    reopened,        // the running instance shows its menu
    anotherSession,  // it runs in another login session of this user and opened nothing
    none,            // nobody answered (none listens, as an older build does not)
};

// The later launch: what the running instance answered within `timeout` seconds. An instance
// still starting holds the question in its socket's queue and answers once its menu can be shown,
// so the wait is long; one that ends meanwhile ends the connection, and the answer is `none`.
Answer ask(const std::filesystem::path& directory, double timeout = 30);

// How long a launch waits for an instance that is quitting to let go of the lock: a quit says
// goodbye to the phones and may install an update first, which takes seconds, not minutes.
inline constexpr double quitPatience = 60;

// A launch that found the lock held. The running instance is asked to reopen; one that answers
// nothing is quitting (it closes its socket first), so this launch waits for the lock and takes
// it once let go, and is then the one instance. A launch that started meanwhile and took the lock
// first is asked in turn. Gives the lock, or else the answer (`none` when the lock stayed held
// for `patience` seconds); throws MenuBarInstance::Error when the lock file cannot be used.
struct Claim {
    std::unique_ptr<MenuBarInstance> instance;
    Answer answer = Answer::none;
};
Claim claim(const std::filesystem::path& directory, double patience = quitPatience);
}  // namespace MenuBarReopen

// The running instance's side. Made while the instance lock is held, so a socket file left by a
// crashed run is replaced; the file goes with the object.
class MenuBarReopenListener {
public:
    // Throws net::NetError when the socket cannot be made.
    explicit MenuBarReopenListener(const std::filesystem::path& directory);
    ~MenuBarReopenListener();
    MenuBarReopenListener(const MenuBarReopenListener&) = delete;
    MenuBarReopenListener& operator=(const MenuBarReopenListener&) = delete;

    // Readable when a later launch connects.
    int descriptor() const { return listener_.get(); }
    // The reopen requests of this login session waiting now, each answered; one from another
    // session of this user is answered `elsewhere` and not counted; connections of other users
    // or that say anything else are closed unanswered. Never blocks for long: a peer that says
    // nothing is given up after a fraction of a second.
    int takeRequests();

private:
    std::filesystem::path path_;
    Fd listener_;
};

}  // namespace tandril
