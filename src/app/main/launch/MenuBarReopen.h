#pragma once
#include <filesystem>
#include <string>

#include "platform/common/Fd.h"

namespace tandril {

// Opening the app again while it runs (from the desktop's app list or a terminal): the later
// launch asks the running instance, over an owner-only local socket beside the instance lock, to
// handle the reopen, and then leaves. Only a peer of the same user is heard.
namespace MenuBarReopen {
inline constexpr const char* socketName = "menu-bar.socket";
inline constexpr const char* request = "reopen\n";
inline constexpr const char* answer = "ok\n";

// The later launch: whether the running instance took the request within `timeout` seconds
// (false when it listens for none, as an older build does).
bool ask(const std::filesystem::path& directory, double timeout = 5);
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
    // The reopen requests waiting now, each answered; connections of other users or that say
    // anything else are closed unanswered. Never blocks for long: a peer that says nothing is given
    // up after a fraction of a second.
    int takeRequests();

private:
    std::filesystem::path path_;
    Fd listener_;
};

}  // namespace tandril
