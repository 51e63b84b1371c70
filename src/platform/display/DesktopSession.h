#pragma once

namespace tandril::display {

// The kind of desktop session the program runs in, which picks the backend of each display and
// input service: X11 (RandR, XShm, XTest) or Wayland (the compositor's own interfaces).
enum class DesktopSession { x11, wayland, none };

// XDG_SESSION_TYPE when it names one of the two, else WAYLAND_DISPLAY, else DISPLAY.
DesktopSession currentDesktopSession();

// For a Qt program before it makes its application object: on a Wayland session that also offers
// Xwayland, windows go through Xwayland (Qt's xcb platform) unless QT_QPA_PLATFORM already says
// otherwise. There a window can place itself (the device menu beside the status area, a panel under
// its item) and read the pointer's place; a Wayland client can do neither. Without Xwayland, Qt's
// own choice (its wayland platform) stays. Returns whether it chose xcb.
bool preferXWaylandWindows();

}  // namespace tandril::display
