#include "support/flow/RawInput.h"
#include "platform/common/X11Open.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <poll.h>

#include <chrono>
#include <stdexcept>

namespace tandril::test {

RawInput::RawInput(const std::string& display, int rawEventType) : type_(rawEventType) {
    display_ = tandril::x11::open(display.c_str(), XOpenDisplay);
    int event = 0, error = 0;
    if (!display_ || !XQueryExtension(display_, "XInputExtension", &opcode_, &event, &error)) {
        if (display_) XCloseDisplay(display_);
        throw std::runtime_error("no XInput 2 on " + display);
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISetMask(bits, rawEventType);
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    XSync(display_, False);
}

RawInput::~RawInput() { XCloseDisplay(display_); }

bool RawInput::next(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.xcookie.type == GenericEvent && event.xcookie.extension == opcode_ &&
                event.xcookie.evtype == type_)
                return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd connection{ConnectionNumber(display_), POLLIN, 0};
        (void)::poll(&connection, 1, static_cast<int>(left) + 1);
    }
}

}  // namespace tandril::test
