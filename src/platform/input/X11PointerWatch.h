#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tandril::input {

// The desktop's real pointer, watched without taking it: XInput 2 raw motion and button presses on
// the root window, read on a thread and connection of the watch's own, with the events that XTest
// posted (this program's own injection among them) left out by their source device. Also the
// cursor of the whole screen: hidden and shown (XFixes, undone by the server when the program
// ends), where it is, and warped to a point.
class X11PointerWatch {
public:
    enum class Kind { movement, buttonPress, scroll };
    using Observer = std::function<void(Kind kind)>;

    struct Options {
        std::optional<std::string> displayName;  // absent: $DISPLAY
        // Tests stand in for a real mouse with XTest of their own: then XTest's events count too.
        bool countXTest = false;
        // The buttons whose presses count, by X number (1 left, 2 middle, 3 right, 8 and 9 back and
        // forward); empty: every one. Scroll steps are reported whatever it holds.
        std::set<int> buttons;
        // False: what happens while another program holds the pointer (a Duzu helper that took
        // it, an open menu) goes unseen. The watch then speaks XInput 2.0, whose clients the server
        // gives no raw events during another client's grab.
        bool duringOtherGrabs = true;
    };

    // None when the server cannot be reached or lacks XInput 2.2 (2.0 without `duringOtherGrabs`) or
    // XFixes. `observer` runs on the watch's thread.
    static std::unique_ptr<X11PointerWatch> start(Observer observer, Options options);
    // Stops the thread (the observer never runs afterwards) and shows the cursor again.
    ~X11PointerWatch();
    X11PointerWatch(const X11PointerWatch&) = delete;
    X11PointerWatch& operator=(const X11PointerWatch&) = delete;

    // Any thread. Root-window pixels.
    bool hideCursor();
    void showCursor();
    bool cursorHidden() const;
    std::optional<std::pair<int, int>> pointer();
    bool warpPointer(int x, int y);

    struct Impl;

private:
    explicit X11PointerWatch(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tandril::input
