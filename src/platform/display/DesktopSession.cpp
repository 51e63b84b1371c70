#include "platform/display/DesktopSession.h"

#include <cstdlib>
#include <string_view>

namespace tandril::display {

namespace {
bool present(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}
}  // namespace

DesktopSession currentDesktopSession() {
    if (const char* type = std::getenv("XDG_SESSION_TYPE")) {
        if (std::string_view(type) == "wayland") return DesktopSession::wayland;
        if (std::string_view(type) == "x11") return DesktopSession::x11;
    }
    if (present("WAYLAND_DISPLAY")) return DesktopSession::wayland;
    if (present("DISPLAY")) return DesktopSession::x11;
    return DesktopSession::none;
}

bool preferXWaylandWindows() {
    if (present("QT_QPA_PLATFORM")) return false;
    if (currentDesktopSession() != DesktopSession::wayland || !present("DISPLAY")) return false;
    ::setenv("QT_QPA_PLATFORM", "xcb", 0);
    return true;
}

}  // namespace tandril::display
