#pragma once
#include <QPoint>

#include <string>
#include <vector>

// Keys, typing, clicks and drags on an X server of the test's own, through xdotool: the events come
// through the server as a person's would (XTEST), to whichever window has the focus or lies under
// the pointer. Every call waits for xdotool to finish and says whether it succeeded.
namespace tandril::test {

class Xdotool {
public:
    explicit Xdotool(std::string display) : display_(std::move(display)) {}

    // Key names as xdotool knows them: "Return", "Down", "ctrl+w", "Escape".
    bool key(const std::string& keys) const;
    // Types `text` (UTF-8) into the focused window.
    bool type(const std::string& text) const;
    bool click(QPoint at, int button = 1) const;
    // Presses the left button at `from`, moves in `steps` even steps to `to`, releases there.
    bool drag(QPoint from, QPoint to, int steps = 8) const;
    // Gives the keyboard focus to the visible window whose title is `title` (works without a window
    // manager); false when none shows.
    bool focusWindow(const std::string& title) const;

    // Runs xdotool with `arguments` on this display.
    bool run(const std::vector<std::string>& arguments) const;

private:
    std::string display_;
};

}  // namespace tandril::test
