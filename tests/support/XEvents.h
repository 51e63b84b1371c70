#pragma once

#include <poll.h>

#include <algorithm>

#include "platform/dispatch/Clock.h"

#include <X11/Xlib.h>

namespace tandril::test {

// Reads a client's events from the server until `done` holds, for `seconds` at most: a bound on
// waiting for a window manager on a loaded machine, not a pause. False when the time ran out.
template <typename Done>
bool readEventsUntil(::Display* display, Done done, double seconds = 30) {
    const double deadline = uptimeNow() + seconds;
    while (!done()) {
        const double left = deadline - uptimeNow();
        if (left <= 0) return false;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        if (!XPending(display)) ::poll(&fd, 1, static_cast<int>(std::min(left, 0.2) * 1000) + 1);
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
        }
    }
    return true;
}

}  // namespace tandril::test
