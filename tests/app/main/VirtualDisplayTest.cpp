// The test display's own reading of what stands where on its screen.
#include <gtest/gtest.h>

#include "platform/common/X11Open.h"
#include "support/app/VirtualDisplay.h"

// Last: Xlib defines macros (None, Bool, Status) that other headers must not see.
#include <X11/Xlib.h>

namespace tandril {
namespace {

// What the panel tests read of the screen: the window found at a point is the one on top there,
// with its own title, not one it covers.
TEST(VirtualDisplayOnX, TheWindowFoundAtAPointIsTheOneOnTop) {
    const test::VirtualDisplay display(640, 480);
    Display* x = tandril::x11::open(display.name().c_str(), XOpenDisplay);
    ASSERT_TRUE(x) << "no connection to " << display.name();
    const auto place = [&](int left, const char* title) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        const Window window = XCreateWindow(x, DefaultRootWindow(x), left, 100, 200, 200, 0, CopyFromParent, InputOutput,
                                            CopyFromParent, CWOverrideRedirect, &attributes);
        XStoreName(x, window, title);
        XMapRaised(x, window);
    };
    place(100, "under");
    place(200, "over");  // raised last: on top where the two meet
    XSync(x, False);
    const auto covered = display.windowAt({250, 200});
    const auto alone = display.windowAt({150, 200});
    XCloseDisplay(x);
    ASSERT_TRUE(covered && alone);
    EXPECT_EQ(covered->title, "over");
    EXPECT_EQ(alone->title, "under");
}

}  // namespace
}  // namespace tandril
