// The input tap on a server of the test's own, read from Qt's event loop as the glide agent reads it.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/input/KeyMapping.h"
#include "platform/input/X11InputTap.h"
#include "support/Facility.h"
#include "support/TempHome.h"
#include "support/XServer.h"
#include "support/flow/FakeInput.h"
#include "support/widgets/OffscreenApp.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace tandril::input {
namespace {

// The tap's events until `done` holds of them, for 5 s at most.
template <typename Done>
bool readUntil(std::vector<TapEvent>& events, Done done) {
    for (const Seconds end = uptimeNow() + 5; uptimeNow() < end;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done(events)) return true;
    }
    return false;
}

bool movedTo(const std::vector<TapEvent>& events, Point at) {
    for (const auto& e : events)
        if (e.type == TapEventType::pointerMoved && e.location == at) return true;
    return false;
}

// The key the tap names for X keycode `keycode`, pressed and let go.
std::optional<std::uint16_t> typedKey(test::FakeInput& input, std::vector<TapEvent>& events, unsigned keycode) {
    events.clear();
    input.key(keycode, true);
    input.key(keycode, false);
    const bool read = readUntil(events, [](const auto& e) {
        return std::any_of(e.begin(), e.end(), [](const TapEvent& ev) { return ev.type == TapEventType::keyUp; });
    });
    for (const auto& e : events)
        if (read && e.type == TapEventType::keyDown) return e.keyCode;
    return std::nullopt;
}

// A move the server made before a warp but the tap reads after it (a loaded machine reads late)
// says the pointer is where the warp put it, not where the move had taken it: read as a new move,
// the old place would take the pointer out through an edge it had just come back by.
TEST(X11InputTap, AMoveReadAfterAWarpPlacesThePointerWhereTheWarpPutIt) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    test::ensureOffscreenApp();
    auto tap = X11InputTap::open(server->display());
    ASSERT_TRUE(tap);
    std::vector<TapEvent> events;
    tap->handler = [&](const TapEvent& e) { events.push_back(e); };
    test::FakeInput input(server->display());

    input.moveTo(100, 100);
    ASSERT_TRUE(readUntil(events, [](const auto& e) { return movedTo(e, {100, 100}); })) << "the tap saw no move";

    // The server has made this move (FakeInput waits for it) before the tap warps.
    events.clear();
    input.moveTo(30, 40);
    ASSERT_EQ(tap->warp({500, 400}), 0);
    ASSERT_TRUE(readUntil(events, [](const auto& e) { return !e.empty(); })) << "the move was never read";
    for (const auto& e : events) {
        if (e.type != TapEventType::pointerMoved) continue;
        EXPECT_EQ(e.location, (Point{500, 400})) << "a move from before the warp read as " << e.location.x << ","
                                                 << e.location.y;
    }
    // The warp went out on the tap's own connection: the server may answer another client's question
    // before it has read it.
    std::pair<int, int> at = input.pointer();
    for (const Seconds end = uptimeNow() + 5; at != std::pair{500, 400} && uptimeNow() < end; at = input.pointer())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(at, (std::pair{500, 400}));

    // A move after the warp is where it went.
    events.clear();
    input.moveTo(60, 70);
    EXPECT_TRUE(readUntil(events, [](const auto& e) { return movedTo(e, {60, 70}); })) << "a later move was placed elsewhere";
}

// Each X button comes out in Mac numbering (right and middle swap, back and forward follow the
// wheel's four), and each carries the modifiers held with it: Shift from its own key, Caps Lock
// from the server's toggle.
TEST(X11InputTap, ButtonsComeInMacNumberingWithTheModifiersHeld) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    test::ensureOffscreenApp();
    auto tap = X11InputTap::open(server->display());
    ASSERT_TRUE(tap);
    std::vector<TapEvent> events;
    tap->handler = [&](const TapEvent& e) { events.push_back(e); };
    test::FakeInput input(server->display());
    ::Display* keys = XOpenDisplay(server->display().c_str());
    ASSERT_TRUE(keys);
    const unsigned shiftKey = XKeysymToKeycode(keys, XK_Shift_L), capsKey = XKeysymToKeycode(keys, XK_Caps_Lock);
    XCloseDisplay(keys);
    ASSERT_NE(shiftKey, 0u);
    ASSERT_NE(capsKey, 0u);

    auto click = [&](int xButton) -> std::optional<TapEvent> {
        events.clear();
        input.button(xButton, true);
        input.button(xButton, false);
        const bool read = readUntil(events, [](const auto& e) {
            for (const auto& ev : e)
                if (ev.type == TapEventType::buttonUp) return true;
            return false;
        });
        if (!read) return std::nullopt;
        for (const auto& e : events)
            if (e.type == TapEventType::buttonDown) return e;
        return std::nullopt;
    };

    struct Case {
        int xButton;
        bool shift, caps;
        int macButton;
        std::uint32_t flags;
    };
    const Case cases[] = {
        {1, true, false, 0, MacModifierFlags::shift},
        {3, true, false, 1, MacModifierFlags::shift},
        {2, false, false, 2, 0},
        {8, false, true, 3, MacModifierFlags::capsLock},
        {9, true, true, 4, MacModifierFlags::shift | MacModifierFlags::capsLock},
        {10, false, false, 5, 0},
    };
    bool capsOn = false;
    for (const Case& c : cases) {
        if (c.caps != capsOn) {
            input.key(capsKey, true);
            input.key(capsKey, false);
            capsOn = c.caps;
        }
        if (c.shift) input.key(shiftKey, true);
        const auto down = click(c.xButton);
        if (c.shift) input.key(shiftKey, false);
        if (!down) {
            ADD_FAILURE() << "X button " << c.xButton << " made no press and release";
            continue;
        }
        if (down->button != c.macButton || down->flags != c.flags) {
            EXPECT_EQ(down->button, c.macButton) << "X button " << c.xButton;
            EXPECT_EQ(down->flags, c.flags) << "X button " << c.xButton << (c.shift ? " with Shift" : "")
                                            << (c.caps ? " under Caps Lock" : "");
        }
    }
}

// The window at the front and its process, as a window manager names them; asked to bring a
// window back, the tap asks the window manager as a pager does.
TEST(X11InputTap, TheFrontWindowIsNamedAndBroughtBackThroughTheWindowManager) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    test::ensureOffscreenApp();
    // The test stands in for the window manager: it takes the requests sent to the root.
    ::Display* manager = XOpenDisplay(server->display().c_str());
    ASSERT_TRUE(manager);
    const Window root = DefaultRootWindow(manager);
    XSelectInput(manager, root, SubstructureRedirectMask);
    XSync(manager, False);
    auto tap = X11InputTap::open(server->display());
    ASSERT_TRUE(tap);
    EXPECT_EQ(tap->frontWindow(), std::nullopt) << "no window is at the front yet";

    test::FakeInput input(server->display());
    input.activate(4321);
    const auto front = tap->frontWindow();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->second, 4321);

    tap->activateWindow(front->first);
    const Atom active = XInternAtom(manager, "_NET_ACTIVE_WINDOW", False);
    std::optional<XClientMessageEvent> asked;
    for (const Seconds end = uptimeNow() + 5; !asked && uptimeNow() < end;) {
        while (XPending(manager)) {
            XEvent event;
            XNextEvent(manager, &event);
            if (event.type == ClientMessage && event.xclient.message_type == active) asked = event.xclient;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_TRUE(asked) << "the window manager was never asked";
    EXPECT_EQ(asked->window, front->first);
    EXPECT_EQ(asked->format, 32);
    EXPECT_EQ(asked->data.l[0], 2) << "the source a pager names";

    // A window manager with nothing focused names no window (None) as the active one: no window
    // is at the front then, not window 0.
    const unsigned long none = 0;
    XChangeProperty(manager, root, active, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&none), 1);
    XSync(manager, False);
    EXPECT_EQ(tap->frontWindow(), std::nullopt) << "the window manager named no window at the front";
    XCloseDisplay(manager);
}

// A key reads as the Mac key that the server's keymap gives it now: once another keymap is loaded,
// the tap names the key by that one.
TEST(X11InputTap, KeysAreNamedByTheKeymapTheServerHasNow) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    test::ensureOffscreenApp();
    auto tap = X11InputTap::open(server->display());
    ASSERT_TRUE(tap);
    std::vector<TapEvent> events;
    tap->handler = [&](const TapEvent& e) { events.push_back(e); };
    test::FakeInput input(server->display());
    const auto typed = [&](unsigned keycode) { return typedKey(input, events, keycode); };
    // Keycode 52 is the key beside the left Shift: Z on a US layout, Y on a German one.
    EXPECT_EQ(typed(52), MacKeyCode::z);
    ASSERT_TRUE(test::loadKeymap(server->display(), "evdev", "de"));
    EXPECT_EQ(typed(52), std::optional<std::uint16_t>(16)) << "named by the keymap the tap started with";
}

// On a connection without the keyboard extension (as to a server that lacks it; XKB_DISABLE makes
// one here) keys are named by the fixed table of evdev keycodes, and the pointer and the keys still
// read, also once the server's keymap has changed.
TEST(X11InputTap, WithoutTheKeyboardExtensionKeysAndMovesStillRead) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    test::ensureOffscreenApp();
    std::unique_ptr<X11InputTap> tap;
    {
        test::ScopedEnvironment environment;
        environment.set("XKB_DISABLE", "1");
        tap = X11InputTap::open(server->display());
    }
    ASSERT_TRUE(tap);
    std::vector<TapEvent> events;
    tap->handler = [&](const TapEvent& e) { events.push_back(e); };
    test::FakeInput input(server->display());
    const auto typed = [&](unsigned keycode) { return typedKey(input, events, keycode); };
    EXPECT_EQ(typed(52), MacKeyCode::z);
    ASSERT_TRUE(test::loadKeymap(server->display(), "evdev", "de"));
    events.clear();
    input.moveTo(120, 80);
    EXPECT_TRUE(readUntil(events, [](const auto& e) { return movedTo(e, {120, 80}); })) << "the tap saw no move";
    EXPECT_EQ(typed(52), MacKeyCode::z) << "the fixed table names the key by its place";
}

// Taking the keyboard back while another client holds it fails; a later try, once it is free,
// takes it, though the tap already counts it as not shared.
TEST(X11InputTap, TakingTheKeyboardBackIsTriedAgainAfterItFailed) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    test::ensureOffscreenApp();
    auto tap = X11InputTap::open(server->display());
    ASSERT_TRUE(tap);
    ASSERT_EQ(tap->associate(false), 0);
    ASSERT_EQ(tap->shareKeyboard(true), 0);
    ::Display* other = XOpenDisplay(server->display().c_str());
    ASSERT_TRUE(other);
    const auto grabbedByOther = [&] {
        const int result = XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        XSync(other, False);
        return result;
    };
    ASSERT_EQ(grabbedByOther(), GrabSuccess) << "the shared keyboard is free";
    EXPECT_NE(tap->shareKeyboard(false), 0) << "taken from under another client's grab";
    XUngrabKeyboard(other, CurrentTime);
    XSync(other, False);
    EXPECT_EQ(tap->shareKeyboard(false), 0);
    EXPECT_EQ(grabbedByOther(), AlreadyGrabbed) << "the tap did not take the keyboard back";
    XCloseDisplay(other);
    EXPECT_EQ(tap->associate(true), 0);
}

}  // namespace
}  // namespace tandril::input
