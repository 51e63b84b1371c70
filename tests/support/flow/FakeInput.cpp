#include "support/flow/FakeInput.h"
#include "platform/common/X11Open.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <stdexcept>

namespace tandril::test {

FakeInput::FakeInput(const std::string& display) {
    display_ = tandril::x11::open(display.c_str(), XOpenDisplay);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!display_ || !XTestQueryExtension(display_, &event, &error, &major, &minor)) {
        if (display_) XCloseDisplay(display_);
        throw std::runtime_error("no XTest on " + display);
    }
}

FakeInput::~FakeInput() { XCloseDisplay(display_); }

void FakeInput::moveTo(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
}

void FakeInput::moveBy(int dx, int dy) {
    XTestFakeRelativeMotionEvent(display_, dx, dy, CurrentTime);
    XSync(display_, False);
}

void FakeInput::button(int button, bool down) {
    XTestFakeButtonEvent(display_, static_cast<unsigned>(button), down, CurrentTime);
    XSync(display_, False);
}

void FakeInput::key(unsigned keycode, bool down) {
    XTestFakeKeyEvent(display_, keycode, down, CurrentTime);
    XSync(display_, False);
}

std::pair<int, int> FakeInput::pointer() {
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x, &y, &mask);
    return {rootX, rootY};
}

bool FakeInput::pointerFree() {
    if (!holdPointer(true)) return false;
    holdPointer(false);
    return true;
}

bool FakeInput::holdPointer(bool hold) {
    if (!hold) {
        XUngrabPointer(display_, CurrentTime);
        XSync(display_, False);
        return true;
    }
    const int result = XGrabPointer(display_, DefaultRootWindow(display_), False, ButtonPressMask, GrabModeAsync,
                                    GrabModeAsync, None, None, CurrentTime);
    XSync(display_, False);
    return result == GrabSuccess;
}

void FakeInput::noAcceleration() {
    XChangePointerControl(display_, True, True, 1, 1, 0);
    XSync(display_, False);
}

void FakeInput::activate(int pid) {
    const Window root = DefaultRootWindow(display_);
    const Window window = XCreateSimpleWindow(display_, root, 0, 0, 10, 10, 0, 0, 0);
    const unsigned long process = static_cast<unsigned long>(pid);
    XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&process), 1);
    const unsigned long active = window;
    XChangeProperty(display_, root, XInternAtom(display_, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&active), 1);
    XSync(display_, False);
}

}  // namespace tandril::test
