#include "flow/FlowInputTrust.h"
#include "platform/common/X11Open.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

namespace tandril::flow {

FlowInputSupport flowInputSupport() {
    Display* display = x11::open(nullptr, XOpenDisplay);
    if (!display) return FlowInputSupport::unopened;
    int opcode = 0, event = 0, error = 0;
    bool trusted = XQueryExtension(display, "XInputExtension", &opcode, &event, &error);
    if (trusted) {
        int major = 2, minor = 2;
        trusted = XIQueryVersion(display, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 2));
    }
    if (trusted) {
        int fixesEvent = 0, fixesError = 0, major = 0, minor = 0;
        trusted = XFixesQueryExtension(display, &fixesEvent, &fixesError) && XFixesQueryVersion(display, &major, &minor) &&
                  major >= 4;
    }
    if (trusted) {
        int testEvent = 0, testError = 0, major = 0, minor = 0;
        trusted = XTestQueryExtension(display, &testEvent, &testError, &major, &minor);
    }
    XCloseDisplay(display);
    return trusted ? FlowInputSupport::offered : FlowInputSupport::lacking;
}

}  // namespace tandril::flow
