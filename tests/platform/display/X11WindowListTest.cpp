// The room docks and panels leave, as a real window manager lists them on a server of the test's own.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/common/X11Open.h"
#include "platform/dispatch/Clock.h"
#include "platform/display/X11WindowList.h"
#include "platform/process/ChildProcess.h"
#include "support/Facility.h"
#include "support/XEvents.h"
#include "support/XServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tandril::display {
namespace {

// A server of the test's own with openbox managing it, a client of the test's, and the list once
// openbox has come up.
class X11WindowListUnderOpenbox : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
        if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
        openbox = test::startOpenbox(server->display(), whyNot);
        if (!openbox) TANDRIL_NEEDS_FACILITY(whyNot);
        client = x11::open(server->display().c_str(), XOpenDisplay);
        ASSERT_TRUE(client);
        ASSERT_TRUE(test::readEventsUntil(client, [&] { return (list = X11WindowList::open(server->display())) != nullptr; }))
            << "openbox never came up";
    }
    void TearDown() override {
        if (client) XCloseDisplay(client);
        if (openbox) openbox->terminate();
    }

    std::unique_ptr<test::XServer> server;
    std::unique_ptr<process::ChildProcess> openbox;
    ::Display* client = nullptr;
    std::unique_ptr<X11WindowList> list;
};

// Each edge's strut takes its room from that edge of the screen; the older whole-edge form takes it
// along the edge's whole length.
TEST_F(X11WindowListUnderOpenbox, EachEdgesStrutTakesItsRoomFromThatEdge) {
    const double w = DisplayWidth(client, DefaultScreen(client)), h = DisplayHeight(client, DefaultScreen(client));
    ASSERT_NE(w, h) << "a square screen would hide a width taken for a height";
    const Rect screen{0, 0, w, h};
    const long wl = static_cast<long>(w) - 1, hl = static_cast<long>(h) - 1;

    struct Case {
        const char* what;
        const char* property;
        std::vector<long> strut;
        Rect area, usable;
    };
    const Case cases[] = {
        {"left", "_NET_WM_STRUT_PARTIAL", {40, 0, 0, 0, 0, hl, 0, 0, 0, 0, 0, 0}, screen, {40, 0, w - 40, h}},
        {"right", "_NET_WM_STRUT_PARTIAL", {0, 50, 0, 0, 0, 0, 0, hl, 0, 0, 0, 0}, screen, {0, 0, w - 50, h}},
        {"bottom", "_NET_WM_STRUT_PARTIAL", {0, 0, 0, 25, 0, 0, 0, 0, 0, 0, 0, wl}, screen, {0, 0, w, h - 25}},
        {"right, beside an area below its span", "_NET_WM_STRUT_PARTIAL", {0, 50, 0, 0, 0, 0, 0, 99, 0, 0, 0, 0},
         {0, 200, w, 100}, {0, 200, w, 100}},
        {"whole-edge bottom, under an area at the right", "_NET_WM_STRUT", {0, 0, 0, 25}, {w - 100, 0, 100, h},
         {w - 100, 0, 100, h - 25}},
        {"whole-edge right", "_NET_WM_STRUT", {0, 30, 0, 0}, {0, h - 10, w, 10}, {0, h - 10, w - 30, 10}},
    };
    const Atom dockType = XInternAtom(client, "_NET_WM_WINDOW_TYPE_DOCK", False);
    for (const Case& c : cases) {
        const Window dock = XCreateSimpleWindow(client, DefaultRootWindow(client), 0, 0, 20, 20, 0, 0, 0);
        XChangeProperty(client, dock, XInternAtom(client, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&dockType), 1);
        XChangeProperty(client, dock, XInternAtom(client, c.property, False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(c.strut.data()), static_cast<int>(c.strut.size()));
        XMapWindow(client, dock);
        XFlush(client);
        auto listed = [&] {
            const auto windows = list->windows();
            return std::any_of(windows.begin(), windows.end(), [&](const auto& w) { return w.id == dock; });
        };
        const bool managed = test::readEventsUntil(client, listed);
        const Rect usable = list->usableArea(c.area);
        if (!managed || usable != c.usable) {
            EXPECT_TRUE(managed) << c.what << ": the window manager never listed the dock";
            EXPECT_EQ(usable, c.usable) << c.what << ": left " << usable.x << "," << usable.y << " " << usable.width
                                        << "x" << usable.height;
        }
        XDestroyWindow(client, dock);
        XFlush(client);
        ASSERT_TRUE(test::readEventsUntil(client, [&] { return !listed(); })) << c.what << ": a closed dock stays listed";
    }
}

// A popup of the notification type is found whether the window manager frames it or it sits on the
// root unmanaged: a framed one carries its type on the client inside the frame.
TEST_F(X11WindowListUnderOpenbox, NotificationPopupsAreFoundFramedOrNot) {
    const Atom notificationType = XInternAtom(client, "_NET_WM_WINDOW_TYPE_NOTIFICATION", False);
    const auto popup = [&](bool unmanaged, int x, int y) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = unmanaged ? True : False;
        const Window w = XCreateWindow(client, DefaultRootWindow(client), x, y, 200, 80, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWOverrideRedirect, &attributes);
        XChangeProperty(client, w, XInternAtom(client, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&notificationType), 1);
        XMapWindow(client, w);
        return w;
    };
    const Window framed = popup(false, 300, 200);
    const Window bare = popup(true, 40, 500);
    XFlush(client);
    const auto covers = [&](const Rect& r, double x, double y) {
        return r.x <= x && r.y <= y && r.x + r.width >= x + 200 && r.y + r.height >= y + 80;
    };
    // The window manager places the framed one where it likes, and may move it after mapping it:
    // the list and the popup's place are read together until they agree.
    std::vector<Rect> found;
    int x = 0, y = 0;
    const auto bothFound = [&] {
        found = list->notificationWindows();
        ::Window child = 0;
        if (!XTranslateCoordinates(client, framed, DefaultRootWindow(client), 0, 0, &x, &y, &child)) return false;
        return found.size() == 2 &&
               std::any_of(found.begin(), found.end(), [&](const Rect& r) { return r == Rect{40, 500, 200, 80}; }) &&
               std::any_of(found.begin(), found.end(), [&](const Rect& r) { return covers(r, x, y); });
    };
    EXPECT_TRUE(test::readEventsUntil(client, bothFound))
        << found.size() << " found; the unmanaged popup at 40,500, the framed one at " << x << "," << y;
    XDestroyWindow(client, framed);
    XDestroyWindow(client, bare);
}

// A window manager's list names a closed window for a moment after it closes: the list skips it and
// reads the rest, where Xlib's own answer to the error would end the process.
TEST(X11WindowList, AListedWindowThatIsGoneIsSkipped) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    // As in a process that set no handler of its own (another test here may have).
    XSetErrorHandler(nullptr);
    ::Display* client = x11::open(server->display().c_str(), XOpenDisplay);
    ASSERT_TRUE(client);
    const Window root = DefaultRootWindow(client);
    auto window = [&] { return XCreateSimpleWindow(client, root, 0, 0, 20, 20, 0, 0, 0); };
    auto set = [&](Window w, const char* property, Atom type, const std::vector<long>& values) {
        XChangeProperty(client, w, XInternAtom(client, property, False), type, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
    };
    // A window manager of the test's own: its check window and its list.
    const Window check = window();
    set(root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {static_cast<long>(check)});
    const Window gone = window(), dock = window();
    set(dock, "_NET_WM_STRUT", XA_CARDINAL, {0, 0, 30, 0});
    XMapWindow(client, dock);
    XDestroyWindow(client, gone);
    set(root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW, {static_cast<long>(gone), static_cast<long>(dock)});
    XSync(client, False);

    auto list = X11WindowList::open(server->display());
    ASSERT_TRUE(list);
    const double w = DisplayWidth(client, DefaultScreen(client)), h = DisplayHeight(client, DefaultScreen(client));
    EXPECT_EQ(list->usableArea({0, 0, w, h}), (Rect{0, 30, w, h - 30})) << "the listed dock after the gone window";
    const auto windows = list->windows();
    if (windows.size() != 1 || windows[0].id != dock) {
        ADD_FAILURE() << "listed " << windows.size() << " windows, not the one dock";
    }
    XCloseDisplay(client);
}

int heardErrors = 0;
int countError(::Display*, XErrorEvent*) {
    ++heardErrors;
    return 0;
}

// A process that set an X error handler of its own keeps it: opening the list changes nothing
// there, and the error a gone window's read raises goes to that handler.
TEST(X11WindowList, AnOwnErrorHandlerStaysAndHearsAGoneWindow) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    XSetErrorHandler(countError);
    heardErrors = 0;
    ::Display* client = x11::open(server->display().c_str(), XOpenDisplay);
    ASSERT_TRUE(client);
    const Window root = DefaultRootWindow(client);
    const Window check = XCreateSimpleWindow(client, root, 0, 0, 20, 20, 0, 0, 0);
    const Window gone = XCreateSimpleWindow(client, root, 0, 0, 20, 20, 0, 0, 0);
    XChangeProperty(client, root, XInternAtom(client, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&check), 1);
    XDestroyWindow(client, gone);
    XChangeProperty(client, root, XInternAtom(client, "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&gone), 1);
    XSync(client, False);

    auto list = X11WindowList::open(server->display());
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->windows().empty());
    EXPECT_GT(heardErrors, 0) << "the gone window's error did not reach the process's own handler";
    EXPECT_EQ(XSetErrorHandler(nullptr), &countError) << "opening the list replaced the process's own handler";
    XCloseDisplay(client);
}

}  // namespace
}  // namespace tandril::display
