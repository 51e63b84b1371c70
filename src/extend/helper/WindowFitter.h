#pragma once
#include <map>
#include <optional>

#include "platform/display/DisplaySystem.h"

namespace tandril::display {
class X11WindowList;
}

namespace tandril::extend {

// The frame a window that sits mostly on a display (its centre inside `display`) but reaches out
// of the display's usable area should get: moved by the least amount that brings it inside, and
// shrunk to the area when larger. None for a window to leave alone (one point outside is inside).
std::optional<display::Rect> windowFitFrame(const display::Rect& window, const display::Rect& display,
                                            const display::Rect& visible);

// Brings other applications' windows on the device's display inside its usable area, through the
// window manager. Remembers the frame it left each window at, so a window is handled again only
// once it moved; a full-screen window is remembered as it is and left alone. Does nothing while
// the first pointer button is held.
class WindowFitter {
public:
    explicit WindowFitter(long ownPid) : ownPid_(ownPid) {}

    // One pass over the windows for a display at `bounds`; how many windows were moved.
    int fitWindows(display::X11WindowList& windows, const display::Rect& bounds);
    // Moves the windows that sit mostly on a display that is going (`retired`) inside the usable
    // area of a display that stays (`target`), so none is left where no screen shows it; how many
    // were moved.
    int returnWindows(display::X11WindowList& windows, const display::Rect& retired, const display::Rect& target);

private:
    long ownPid_;
    std::map<unsigned long, display::Rect> fitted_;
};

}  // namespace tandril::extend
