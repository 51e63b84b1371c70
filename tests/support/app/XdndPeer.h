#pragma once
#include <QPoint>
#include <QRect>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Drag and drop with another program on the test's X server, as a file manager does it (the XDND
// protocol, version 5, over Xlib): a drag of local files onto a point of the app's windows, and a
// window of the test's own that takes whatever the app drops on it.
namespace tandril::test {

class Xdotool;

class XdndPeer {
public:
    // Connects to `display` (":N"). The target window shows only after `showTarget`.
    explicit XdndPeer(std::string display);
    ~XdndPeer();
    XdndPeer(const XdndPeer&) = delete;
    XdndPeer& operator=(const XdndPeer&) = delete;

    // How a drag of ours ended.
    struct DragOutcome {
        bool accepted = false;             // the target took the drop and said it finished
        std::string action;                // the action it performed, e.g. "XdndActionCopy"
        std::vector<std::string> fetched;  // the types it fetched from us, in order
        std::string problem;               // why it failed, when it did
    };
    // Drags `paths` (absolute local paths, offered as text/uri-list and text/plain) from outside onto
    // the screen point `to`: enters the topmost XDND-aware window there, moves over it in a few
    // steps, drops and answers the target's requests until it finishes or `seconds` pass. The real
    // pointer does not move.
    DragOutcome dragFiles(const std::vector<std::string>& paths, QPoint to, double seconds = 20);

    // What a drop on our target window brought.
    struct Drop {
        std::vector<std::string> offered;  // the types the source offered
        std::string type;                  // the type fetched: text/uri-list when offered, else the first
        std::string data;                  // its bytes
        std::vector<std::string> files;    // local paths named by a text/uri-list
    };
    // Shows an XDND-aware top-level window at `area` (screen pixels, `colour` as 0xRRGGBB, titled
    // `title`) that accepts every drag with XdndActionCopy and records each drop. Once per peer.
    void showTarget(QRect area, unsigned long colour = 0x3a7d44, const std::string& title = "Drop target");
    // The drops so far; `waitForDrops(n)` waits until there are at least n.
    std::vector<Drop> drops() const;
    bool waitForDrops(std::size_t count, double seconds = 20) const;
    // Drags that entered the target so far (a drop follows only an accepted position).
    int entered() const { return entered_.load(); }
    // Moves over the target that it answered so far.
    int positions() const { return positions_.load(); }
    // Drags with the real pointer from `from` (on one of the app's windows) onto the shown target at
    // `to`, as a person does: presses, moves there in `steps` steps, holds until the drag has entered
    // the target and the target has answered a move at `to`, then releases. False when the drag did
    // not reach the target within `seconds` (the button is released all the same).
    bool dragOntoTarget(const Xdotool& xdo, QPoint from, QPoint to, int steps = 16, double seconds = 20);

private:
    void runTarget(QRect area, unsigned long colour, std::string title);

    std::string display_;
    std::thread target_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> targetReady_{false};
    std::atomic<int> entered_{0};
    std::atomic<int> positions_{0};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Drop> drops_;
};

}  // namespace tandril::test
