#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/display/DisplaySystem.h"

namespace tandril::display {

// Other applications' windows as an EWMH window manager lists them, in root-window pixels, and the
// requests that move and size them. Its own X connection. Not for concurrent use.
class X11WindowList {
public:
    struct Window {
        unsigned long id = 0;
        long pid = 0;             // _NET_WM_PID, 0 when unknown
        Rect frame;               // with the window manager's decorations
        bool ordinary = false;    // a normal window, not a dock, panel, menu or desktop
        bool fullScreen = false;
    };

    // None when the server cannot be reached or no EWMH window manager runs.
    static std::unique_ptr<X11WindowList> open(const std::optional<std::string>& name = std::nullopt);
    ~X11WindowList();

    // The managed windows that are mapped, bottom to top.
    std::vector<Window> windows();
    // The desktop notification server's popups on screen (windows of the notification type, which
    // the server often keeps out of the window manager's hands), in root-window pixels.
    std::vector<Rect> notificationWindows();
    // `area` less the space the docks and panels reserve along its edges (their struts).
    Rect usableArea(const Rect& area);
    // Whether the first pointer button is held (a window may be being dragged).
    bool primaryButtonDown();
    // Asks the window manager to give the window this frame (decorations included).
    bool moveResize(unsigned long window, const Rect& frame);

    struct Impl;

private:
    explicit X11WindowList(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tandril::display
