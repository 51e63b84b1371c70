#pragma once
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/common/Fd.h"

namespace tandril::x11 {

// How long an open of a local X display may take before it fails: a server started on demand
// (Xwayland under GNOME's compositor) comes up well within it even on a loaded machine.
constexpr double openSeconds = 30;

// The local display `name` names (":N", "unix:N", either with ".S"; DISPLAY when null or empty), as its
// number; -1 for a remote or unreadable name.
int localDisplayNumber(const char* name);

// Whether the local X server `number` takes a connection and answers its setup within `seconds`,
// reached as Xlib reaches it (its abstract socket, else /tmp/.X11-unix/XN). `why` says what failed.
// With `kept`, the connection that answered is handed over rather than closed: while it is open the
// server is not left without clients, which a server started to reset then would do at once.
bool serverAnswers(int number, double seconds, std::string* why = nullptr, Fd* kept = nullptr);

// Bounds one open of display `name`: a server that never answers (wedged, stopped, or behind a
// socket another server left) keeps Xlib waiting for its setup for good, as nothing in Xlib times
// out. The server is asked first, within `seconds`; then, for `seconds` more, the open may wait,
// after which the connections this process made to that server since the watch began are shut
// down, which ends Xlib's wait with a failed open.
class OpenWatch {
public:
    explicit OpenWatch(const char* name, double seconds = openSeconds);
    ~OpenWatch();
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    // Whether the server answered in time (always for a remote display, which is not watched).
    bool answered() const { return answered_; }
    // Why it did not.
    const std::string& why() const { return why_; }
    // Ends the watch once the open returned: whether the bound passed first and its connections
    // were shut down (an open that returned a display just then holds a dead one).
    bool finish();
    // Keeps a display of a shut-down connection reachable for the process's life: closing it would
    // talk to a dead connection, which Xlib answers by ending the process.
    static void abandon(void* display);

private:
    void watch(double seconds);

    int number_ = -1;
    bool answered_ = true;
    std::string why_;
    std::set<std::string> before_;  // this process's sockets before the open
    // The connection that asked the server, open until the open returned: were it the server's
    // last client, closing it first would reset the server under the open.
    Fd asked_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool ended_ = false;
    bool cut_ = false;
    std::thread watcher_;
};

// `openDisplay(name)` (XOpenDisplay, say) within twice `seconds`: null when the server did not
// answer in time.
template <typename Open>
auto open(const char* name, Open&& openDisplay, double seconds = openSeconds) -> decltype(openDisplay(name)) {
    OpenWatch watch(name, seconds);
    if (!watch.answered()) return nullptr;
    auto display = openDisplay(name);
    if (watch.finish() && display) {
        OpenWatch::abandon(display);
        return nullptr;
    }
    return display;
}

}  // namespace tandril::x11
