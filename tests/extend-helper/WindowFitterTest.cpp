// Other applications' windows brought inside the device's display, by rule and under a real
// window manager.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include "platform/common/X11Open.h"
#include "extend/helper/WindowFitter.h"
#include "platform/dispatch/Clock.h"
#include "platform/display/X11WindowList.h"
#include "platform/process/ChildProcess.h"
#include "support/XEvents.h"
#include "support/XServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "support/Facility.h"

namespace tandril::extend {
namespace {

using display::Rect;

TEST(WindowFitter, FitFrames) {
    const Rect screen{1440, 0, 1280, 800}, visible{1440, 25, 1280, 775};
    struct Case {
        const char* what;
        Rect window;
        std::optional<Rect> fitted;
    } cases[] = {
        {"moved down and shrunk", {1540, 10, 1000, 800}, Rect{1540, 25, 1000, 775}},
        {"one point above is inside", {1540, 24, 400, 300}, std::nullopt},
        {"two points above is moved", {1540, 23, 400, 300}, Rect{1540, 25, 400, 300}},
        {"past the right edge", {2500, 100, 400, 300}, Rect{2320, 100, 400, 300}},
        {"centre on another display", {1200, 100, 400, 300}, std::nullopt},
        {"already inside", {1600, 100, 400, 300}, std::nullopt},
        {"one point past the bottom right corner is inside", {2321, 501, 400, 300}, std::nullopt},
        {"no size", {1600, 100, 0, 300}, std::nullopt},
        {"no height, above the area", {1540, 10, 400, 0}, std::nullopt},
        {"one point left is inside", {1439, 100, 400, 300}, std::nullopt},
        {"two points left is moved", {1438, 100, 400, 300}, Rect{1440, 100, 400, 300}},
    };
    for (const auto& c : cases) EXPECT_EQ(windowFitFrame(c.window, screen, visible), c.fitted) << c.what;
    EXPECT_EQ(windowFitFrame({1540, 10, 100, 100}, screen, Rect{}), std::nullopt) << "no usable area";
}

TEST(WindowFitter, WindowsReachingOutAreMovedInOnceUnderOpenbox) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    const auto openbox = test::startOpenbox(server->display(), whyNot);
    if (!openbox) TANDRIL_NEEDS_FACILITY(whyNot);
    ::Display* client = x11::open(server->display().c_str(), XOpenDisplay);
    ASSERT_TRUE(client);
    std::unique_ptr<display::X11WindowList> list;
    ASSERT_TRUE(test::readEventsUntil(client, [&] { return (list = display::X11WindowList::open(server->display())) != nullptr; }))
        << "openbox never came up";

    constexpr long ownPid = 4242;
    auto window = [&](int x, int y, long pid) {
        const Window w = XCreateSimpleWindow(client, DefaultRootWindow(client), x, y, 300, 200, 0, 0, 0xFFFFFF);
        XSelectInput(client, w, StructureNotifyMask | PropertyChangeMask);
        XSizeHints hints{};
        hints.flags = USPosition;
        hints.x = x, hints.y = y;
        XSetWMNormalHints(client, w, &hints);
        XChangeProperty(client, w, XInternAtom(client, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        XMapWindow(client, w);
        XFlush(client);
        return w;
    };
    const Window other = window(400, 100, 1), own = window(420, 150, ownPid);
    auto frameOf = [&](Window w) -> std::optional<Rect> {
        for (const auto& listed : list->windows())
            if (listed.id == w) return listed.frame;
        return std::nullopt;
    };
    ASSERT_TRUE(test::readEventsUntil(client, [&] { return frameOf(other) && frameOf(own); })) << "the windows were never managed";

    // A device display at (0, 0, 640, 480): both windows reach past its right edge.
    const Rect deviceDisplay{0, 0, 640, 480};
    const Rect reaching = *frameOf(other);
    WindowFitter fitter(ownPid);
    EXPECT_EQ(fitter.fitWindows(*list, deviceDisplay), 1) << "only the other application's window";
    ASSERT_TRUE(test::readEventsUntil(client, [&] {
        const auto f = frameOf(other);
        return f && f->x + f->width <= 640;
    })) << "the window manager never moved it";
    const Rect fitted = *frameOf(other);
    EXPECT_EQ(fitted.x + fitted.width, 640);
    // It fits as it is: moved, not resized, its title bar and borders still its own.
    EXPECT_EQ(fitted.y, reaching.y);
    EXPECT_EQ(fitted.width, reaching.width);
    EXPECT_EQ(fitted.height, reaching.height);
    EXPECT_GT(frameOf(own)->x + frameOf(own)->width, 640) << "our own window stays";
    EXPECT_EQ(fitter.fitWindows(*list, deviceDisplay), 0) << "a fitted window is left alone";

    // A dock reserving 30 pixels along the top of the display's half of the screen.
    const Window dock = XCreateSimpleWindow(client, DefaultRootWindow(client), 0, 0, 640, 30, 0, 0, 0);
    const Atom dockType = XInternAtom(client, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(client, dock, XInternAtom(client, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dockType), 1);
    const long strut[12] = {0, 0, 30, 0, 0, 0, 0, 0, 0, 639, 0, 0};
    XChangeProperty(client, dock, XInternAtom(client, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(strut), 12);
    XMapWindow(client, dock);
    XFlush(client);
    ASSERT_TRUE(test::readEventsUntil(client, [&] { return list->usableArea(deviceDisplay) == Rect{0, 30, 640, 450}; }));
    EXPECT_EQ(list->usableArea({700, 0, 300, 480}), (Rect{700, 0, 300, 480})) << "past the strut's span";

    XCloseDisplay(client);
    openbox->terminate();
}

// A display that goes takes no window with it: each one on it comes onto the display that stays.
TEST(WindowFitter, WindowsOnARetiredDisplayComeBackOntoOneThatStays) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    const auto openbox = test::startOpenbox(server->display(), whyNot);
    if (!openbox) TANDRIL_NEEDS_FACILITY(whyNot);
    ::Display* client = x11::open(server->display().c_str(), XOpenDisplay);
    ASSERT_TRUE(client);
    std::unique_ptr<display::X11WindowList> list;
    ASSERT_TRUE(test::readEventsUntil(client, [&] { return (list = display::X11WindowList::open(server->display())) != nullptr; }))
        << "openbox never came up";
    auto window = [&](int x, int y) {
        const Window w = XCreateSimpleWindow(client, DefaultRootWindow(client), x, y, 300, 200, 0, 0, 0xFFFFFF);
        XSizeHints hints{};
        hints.flags = USPosition;
        hints.x = x, hints.y = y;
        XSetWMNormalHints(client, w, &hints);
        XMapWindow(client, w);
        XFlush(client);
        return w;
    };
    auto frameOf = [&](Window w) -> std::optional<Rect> {
        for (const auto& listed : list->windows())
            if (listed.id == w) return listed.frame;
        return std::nullopt;
    };
    // The physical screen at (0, 0, 640, 480), the device's display right of it.
    const Rect physical{0, 0, 640, 480}, retired{640, 0, 640, 480};
    const Window onRetired = window(900, 100), onPhysical = window(100, 100);
    ASSERT_TRUE(test::readEventsUntil(client, [&] { return frameOf(onRetired) && frameOf(onPhysical); }))
        << "the windows were never managed";
    const Rect stays = *frameOf(onPhysical);

    WindowFitter fitter(4242);
    EXPECT_EQ(fitter.returnWindows(*list, retired, physical), 1);
    ASSERT_TRUE(test::readEventsUntil(client, [&] {
        const auto f = frameOf(onRetired);
        return f && f->x + f->width <= 640;
    })) << "the window was left on the retired display";
    const Rect back = *frameOf(onRetired);
    EXPECT_EQ(back.x + back.width, 640) << "moved by the least amount";
    EXPECT_EQ(back.y, 100);
    EXPECT_EQ(*frameOf(onPhysical), stays);

    XCloseDisplay(client);
    openbox->terminate();
}

}  // namespace
}  // namespace tandril::extend
