// The device's touches and keys posted through XTest on an X server of the test's own, reaching a
// window of another client at the display's place.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "extend/DisplayArrangement.h"
#include "extend/helper/ExtendInputController.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/process/ChildProcess.h"
#include "platform/input/XTestInjector.h"
#include "support/TempHome.h"
#include "support/Wait.h"
#include "support/XServer.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include "support/Facility.h"

#include "InputPackets.h"

namespace tandril::extend {
namespace {

using input_packets::key;
using input_packets::pointer;
using input_packets::text;

// A window over the whole screen recording the pointer and key events it receives.
struct Target {
    ::Display* display = nullptr;
    ::Window window = 0;
    explicit Target(const std::string& name) {
        display = XOpenDisplay(name.c_str());
        if (!display) return;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | PointerMotionMask;
        window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1024, 768, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(display, window);
        XSync(display, False);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
    }
    ~Target() {
        if (display) XCloseDisplay(display);
    }
    // Every event of the kinds asked for until `last` arrives (ten seconds at most), waiting on the
    // connection.
    std::vector<XEvent> until(int last) {
        std::vector<XEvent> events;
        const double deadline = uptimeNow() + 10;
        for (;;) {
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
                if (event.type == ButtonPress || event.type == ButtonRelease || event.type == KeyPress ||
                    event.type == MotionNotify)
                    events.push_back(event);
                if (event.type == last) return events;
            }
            const double left = deadline - uptimeNow();
            if (left <= 0) return events;
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left * 1000) + 1);
        }
    }
};

class InputControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
        if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
        target = std::make_unique<Target>(server->display());
        ASSERT_TRUE(target->display);
        injector = input::XTestInjector::open(server->display());
        ASSERT_TRUE(injector);
        controller = std::make_unique<ExtendInputController>(*injector, [this] { return bounds; }, motion);
    }
    std::unique_ptr<test::XServer> server;
    std::unique_ptr<Target> target;
    std::unique_ptr<input::XTestInjector> injector;
    ManualClock clock;
    SerialQueue motion{"test.motion", clock};
    display::Rect bounds{100, 50, 401, 301};  // root pixels
    std::unique_ptr<ExtendInputController> controller;
};

TEST_F(InputControllerTest, PressDragAndReleaseLandOnTheDisplaysPixels) {
    ASSERT_TRUE(controller->handlePayload(pointer(1, 0, 32768, 32768)));
    ASSERT_TRUE(controller->handlePayload(pointer(2, 0, 65535, 65535)));
    ASSERT_TRUE(controller->handlePayload(pointer(3, 0, 65535, 65535)));
    auto events = target->until(ButtonRelease);
    std::erase_if(events, [](const XEvent& e) { return e.type == MotionNotify; });
    ASSERT_EQ(events.size(), 2u);
    const XEvent& press = events.front();
    ASSERT_EQ(press.type, ButtonPress);
    EXPECT_EQ(press.xbutton.button, 1u);
    EXPECT_EQ(press.xbutton.x, 300);
    EXPECT_EQ(press.xbutton.y, 200);
    EXPECT_EQ(events.back().xbutton.x, 500) << "the last pixel of the display";
    EXPECT_EQ(events.back().xbutton.y, 350);

    // A second press first lets go of the one held; a secondary press is button 3.
    ASSERT_TRUE(controller->handlePayload(pointer(1, 0, 0, 0)));
    ASSERT_TRUE(controller->handlePayload(pointer(1, 1, 0, 0)));
    controller->releaseButtons();
    std::vector<std::pair<int, unsigned>> buttons;
    for (const auto& e : target->until(ButtonRelease)) buttons.emplace_back(e.type, e.xbutton.button);
    for (const auto& e : target->until(ButtonRelease)) buttons.emplace_back(e.type, e.xbutton.button);
    std::erase_if(buttons, [](const auto& b) { return b.first == MotionNotify; });
    const std::vector<std::pair<int, unsigned>> expected = {
        {ButtonPress, 1}, {ButtonRelease, 1}, {ButtonPress, 3}, {ButtonRelease, 3}};
    EXPECT_EQ(buttons, expected);
}

TEST_F(InputControllerTest, OutsideTheContentOnlyAReleaseActs) {
    controller->normalizedContentRect = {0, 0, 0.5, 0.5};
    ASSERT_TRUE(controller->handlePayload(pointer(1, 0, 16384, 16384)));
    EXPECT_TRUE(controller->handlePayload(pointer(2, 0, 60000, 60000))) << "dropped, not refused";
    ASSERT_TRUE(controller->handlePayload(pointer(3, 0, 60000, 60000)));
    auto events = target->until(ButtonRelease);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().type, ButtonRelease);
    for (const auto& e : events)
        if (e.type == MotionNotify) {
            EXPECT_LE(e.xmotion.x, 301) << "no move outside the content";
        }
}

TEST_F(InputControllerTest, KeysAndTextOnlyWithTheKeyboardSwitch) {
    EXPECT_TRUE(controller->handlePayload(key(126, 2)));  // accepted and ignored
    EXPECT_TRUE(controller->handlePayload(text(std::string(600, 'a'))));
    controller->keyboardEnabled = true;
    // Command (bit 3) plays its role on the Ctrl key here.
    ASSERT_TRUE(controller->handlePayload(key(126, 8)));
    auto events = target->until(KeyPress);
    ASSERT_EQ(events.size(), 1u) << "the disabled key posted nothing";
    EXPECT_EQ(XLookupKeysym(&events[0].xkey, 0), static_cast<KeySym>(XK_Control_L));
    events = target->until(KeyPress);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(XLookupKeysym(&events[0].xkey, 0), static_cast<KeySym>(XK_Up));
    EXPECT_TRUE(events[0].xkey.state & ControlMask);

    EXPECT_FALSE(controller->handlePayload(text(std::string(600, 'a')))) << "past 512 UTF-16 units";
    EXPECT_FALSE(controller->handlePayload(text("\xC3"))) << "not UTF-8";
    ASSERT_TRUE(controller->handlePayload(text("z")));
    events = target->until(KeyPress);
    ASSERT_EQ(events.size(), 1u);
    // What the server maps the spare key to now, as a client that refreshed its map reads it.
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(target->display, static_cast<KeyCode>(events[0].xkey.keycode), 1, &perCode);
    ASSERT_TRUE(map && perCode > 0);
    EXPECT_EQ(map[0], static_cast<KeySym>('z'));
    XFree(map);
}

TEST_F(InputControllerTest, ScrollStepsAddUpToWheelClicks) {
    auto scroll = [](std::int16_t dx, std::int16_t dy) {
        const auto ux = static_cast<std::uint16_t>(dx), uy = static_cast<std::uint16_t>(dy);
        return Bytes{0x11, static_cast<std::uint8_t>(ux >> 8), static_cast<std::uint8_t>(ux),
                     static_cast<std::uint8_t>(uy >> 8), static_cast<std::uint8_t>(uy), 0x80, 0, 0x80, 0};
    };
    // Steps below a click are kept, but not past the end of the touch; four steps of 10 pixels,
    // a little accelerated, make one click up (fewer than two).
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(controller->handlePayload(scroll(0, 1)));
    ASSERT_TRUE(controller->handlePayload(Bytes{0x16, 0}));  // the touch ends: the carry goes
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(controller->handlePayload(scroll(0, 10)));
        // Slow steps: little gain (a step's time counts up to a tenth of a second).
        clock.advance(0.12);
    }
    ASSERT_TRUE(controller->handlePayload(scroll(-40, 0)));
    std::vector<unsigned> buttons;
    for (int i = 0; i < 2; ++i)
        for (const auto& e : target->until(ButtonPress))
            if (e.type == ButtonPress) buttons.push_back(e.xbutton.button);
    EXPECT_EQ(buttons, (std::vector<unsigned>{4, 7})) << "one click up, then one to the right";
}

// Collects every press up to the marker key the test posts last, in order.
std::vector<XEvent> pressesUpToMarker(Target& target, input::XTestInjector& injector) {
    constexpr std::uint16_t marker = 0;  // the A key
    injector.key(marker, true);
    injector.key(marker, false);
    std::vector<XEvent> presses;
    for (int batch = 0; batch < 20; ++batch)
        for (const auto& e : target.until(KeyPress)) {
            if (e.type == KeyPress && XLookupKeysym(const_cast<XKeyEvent*>(&e.xkey), 0) == XK_a) return presses;
            if (e.type == ButtonPress || e.type == KeyPress) presses.push_back(e);
        }
    ADD_FAILURE() << "the marker key never came";
    return presses;
}

Bytes fling(std::int32_t vx, std::int32_t vy) {
    Bytes p{0x18};
    for (std::int32_t v : {vx, vy})
        for (int shift = 24; shift >= 0; shift -= 8) p.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> shift));
    p.insert(p.end(), {0x80, 0, 0x80, 0});
    return p;
}

TEST_F(InputControllerTest, FlingMomentumDecaysIntoWheelClicks) {
    ASSERT_TRUE(controller->handlePayload(fling(0, 40)));
    EXPECT_FALSE(controller->momentumActive()) << "too slow to start";

    // 1,000 pixels a second, accelerated to about 1,470, decays below 10 after about 1.66 s.
    ASSERT_TRUE(controller->handlePayload(fling(0, 1000)));
    EXPECT_TRUE(controller->momentumActive());
    int ticks = 0;
    for (; ticks < 400 && controller->momentumActive(); ++ticks) {
        clock.advance(1.0 / 60);
        motion.sync([] {});
    }
    EXPECT_GE(ticks, 95);
    EXPECT_LE(ticks, 105);
    int up = 0, other = 0;
    for (const auto& e : pressesUpToMarker(*target, *injector)) (e.xbutton.button == 4 ? up : other) += 1;
    EXPECT_GE(up, 11) << "about 490 pixels of 40 each";
    EXPECT_LE(up, 13);
    EXPECT_EQ(other, 0);

    // A new stroke stops the momentum at once.
    ASSERT_TRUE(controller->handlePayload(fling(-20'000, 0)));
    ASSERT_TRUE(controller->momentumActive());
    ASSERT_TRUE(controller->handlePayload(Bytes{0x11, 0, 0, 0, 1, 0x80, 0, 0x80, 0}));
    EXPECT_FALSE(controller->momentumActive());
}

// The helper's own settings tune its scrolling, read once when it first scrolls: a stored starting
// speed above the fling's keeps the fling above from starting momentum, and a stored value the
// tuning cannot use (negative, or not a number) leaves that value at its default.
class StoredScrollTuningTest : public InputControllerTest {
protected:
    void SetUp() override {
        const auto store = DisplayArrangement::openStore();
        ASSERT_TRUE(store->set("PellionScrollMinStartSpeed", 2000.0));
        ASSERT_TRUE(store->set("PellionScrollDecay", -1.0));
        ASSERT_TRUE(store->set("PellionScrollMaxSeconds", "long"));
        InputControllerTest::SetUp();
    }
    test::TempHome home{"tandril-scroll-tuning"};
};

TEST_F(StoredScrollTuningTest, TheStoredTuningShapesTheFling) {
    const ScrollTuning& tuning = ScrollTuning::stored();
    EXPECT_EQ(tuning.minStartSpeed, 2000);
    EXPECT_EQ(tuning.decay, ScrollTuning{}.decay);
    EXPECT_EQ(tuning.maxSeconds, ScrollTuning{}.maxSeconds);

    // About 1,470 pixels a second once accelerated: momentum with the defaults, none here.
    ASSERT_TRUE(controller->handlePayload(fling(0, 1000)));
    EXPECT_FALSE(controller->momentumActive());
    ASSERT_TRUE(controller->handlePayload(fling(0, 4000)));
    EXPECT_TRUE(controller->momentumActive());
}

TEST_F(InputControllerTest, PinchBecomesControlWithTheWheel) {
    auto pinch = [](std::uint8_t phase, std::int16_t scale) {
        const auto u = static_cast<std::uint16_t>(scale);
        return Bytes{0x19, phase, static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u), 0x80, 0, 0x80, 0};
    };
    // Changed twice and ended, without a start: 0.25 and 0.25 of magnification is five clicks.
    ASSERT_TRUE(controller->handlePayload(pinch(2, 2500)));
    ASSERT_TRUE(controller->handlePayload(pinch(2, 2500)));
    ASSERT_TRUE(controller->handlePayload(pinch(3, 0)));
    ASSERT_TRUE(controller->handlePayload(pinch(1, -1000)));  // shrinking: one click down
    int in = 0, out = 0;
    for (const auto& e : pressesUpToMarker(*target, *injector)) {
        if (e.type != ButtonPress) {
            EXPECT_EQ(XLookupKeysym(const_cast<XKeyEvent*>(&e.xkey), 0), static_cast<KeySym>(XK_Control_L));
            continue;
        }
        EXPECT_TRUE(e.xbutton.state & ControlMask) << "every click with Ctrl";
        (e.xbutton.button == 4 ? in : out) += 1;
    }
    EXPECT_EQ(in, 5);
    EXPECT_EQ(out, 1);
}

TEST_F(InputControllerTest, OverviewGesturesPostTheirKeys) {
    ASSERT_TRUE(controller->handlePayload(Bytes{0x12, 3}));
    ASSERT_TRUE(controller->handlePayload(Bytes{0x12, 4}));
    ASSERT_TRUE(controller->handlePayload(Bytes{0x12, 1})) << "no window manager: nothing to switch, still accepted";
    std::vector<KeySym> keys;
    for (const auto& e : pressesUpToMarker(*target, *injector))
        if (e.type == KeyPress) keys.push_back(XLookupKeysym(const_cast<XKeyEvent*>(&e.xkey), 0));
    // The Mac's Control is the Super key here.
    EXPECT_EQ(keys, (std::vector<KeySym>{XK_Super_L, XK_Up, XK_Super_L, XK_Down}));
}

// The root's EWMH cardinal `name`, waiting up to `seconds` for it to become `wanted` (any value
// when none is wanted). The wait is on the server's property events.
std::optional<long> rootCardinal(::Display* display, const char* name, std::optional<long> wanted = std::nullopt,
                                 double seconds = 10) {
    const Window root = DefaultRootWindow(display);
    const Atom atom = XInternAtom(display, name, False);
    XSelectInput(display, root, PropertyChangeMask);
    const double deadline = uptimeNow() + seconds;
    for (;;) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<long> value;
        if (XGetWindowProperty(display, root, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
                Success &&
            data && count == 1)
            value = *reinterpret_cast<long*>(data);
        if (data) XFree(data);
        if (value && (!wanted || *value == *wanted)) return value;
        const double left = deadline - uptimeNow();
        if (left <= 0) return value;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        if (!XPending(display)) ::poll(&fd, 1, static_cast<int>(left * 1000) + 1);
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
        }
    }
}

TEST(ExtendInputDesktops, SideGesturesSwitchTheWindowManagersDesktop) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    const auto openbox = test::startOpenbox(server->display(), whyNot);
    if (!openbox) TANDRIL_NEEDS_FACILITY(whyNot);
    ::Display* display = XOpenDisplay(server->display().c_str());
    ASSERT_TRUE(display);
    const auto desktops = rootCardinal(display, "_NET_NUMBER_OF_DESKTOPS");
    ASSERT_TRUE(desktops && *desktops >= 2) << "openbox published no desktops";
    ASSERT_EQ(rootCardinal(display, "_NET_CURRENT_DESKTOP", 0), 0);

    auto injector = input::XTestInjector::open(server->display());
    ASSERT_TRUE(injector);
    ManualClock clock;
    SerialQueue motion{"test.motion", clock};
    ExtendInputController controller(*injector, [] { return display::Rect{0, 0, 640, 480}; }, motion);
    // A window manager that is still starting may miss the first request, or reset the desktop.
    std::optional<long> current;
    for (int attempt = 0; attempt < 5 && current != 1; ++attempt) {
        ASSERT_TRUE(controller.handlePayload(Bytes{0x12, 1}));
        current = rootCardinal(display, "_NET_CURRENT_DESKTOP", 1, 2);
    }
    EXPECT_EQ(current, 1) << "one to the right";
    ASSERT_TRUE(controller.handlePayload(Bytes{0x12, 2}));
    EXPECT_EQ(rootCardinal(display, "_NET_CURRENT_DESKTOP", 0), 0) << "and back";
    EXPECT_FALSE(injector->switchDesktop(-1)) << "nothing left of the first";
    EXPECT_TRUE(injector->switchDesktop(static_cast<int>(*desktops)));
    EXPECT_EQ(rootCardinal(display, "_NET_CURRENT_DESKTOP", *desktops - 1), *desktops - 1) << "no further than the last";
    XCloseDisplay(display);
    openbox->terminate();
}

TEST_F(InputControllerTest, RefusedPayloads) {
    EXPECT_FALSE(controller->handlePayload(Bytes{0x10, 9}));
    bounds = {};
    EXPECT_FALSE(controller->handlePayload(pointer(0, 0, 1, 1))) << "the display is gone";
    EXPECT_TRUE(controller->handlePayload(Bytes{0x16, 1})) << "touch phases need no display";
}

}  // namespace
}  // namespace tandril::extend

namespace tandril::extend {
namespace {

// The real mouse, played by a second XTest client of the test's own: the cursor hides while the
// device touches and goes back to where it was, and fling momentum stops. The watch counts XTest
// here, so the controller's own input reaches it too. One connection's requests reach the watch in
// the order they were posted: a press of button 8 (the one button the watch reports) posted on the
// controller's connection after its input marks where that input ends, and the observer hands
// events on to the controller from that press on.
TEST_F(InputControllerTest, TheRealMouseTakesTheCursorBackHome) {
    std::atomic<bool> counting{false};
    std::atomic<int> heard{0};  // real-mouse events the controller was told of
    input::X11PointerWatch::Options options;
    options.displayName = server->display();
    options.countXTest = true;
    options.buttons = {8};
    auto watch = input::X11PointerWatch::start(
        [&](input::X11PointerWatch::Kind kind) {
            if (!counting) {
                if (kind == input::X11PointerWatch::Kind::buttonPress) counting = true;
                return;
            }
            controller->realPointerUsed(kind);
            ++heard;
        },
        options);
    ASSERT_TRUE(watch);
    // The marker, after the controller's input since counting stopped and after a momentum tick
    // under way on the motion queue (whose clock moves only when the test advances it).
    auto ownInputSeen = [&] {
        motion.sync([] {});
        injector->button(8, true);
        injector->button(8, false);
        return test::waitUntil([&] { return counting.load(); }, 10);
    };
    controller->attachPointer(watch.get());
    // One desktop screen of 2000 x 2000 pixels under the device's display, as far as homes go.
    const display::Rect desktop{0, 0, 2000, 2000};
    controller->displayAt = [&](int, int) { return std::optional(ExtendInputController::DisplayUnder{1, desktop, false}); };
    controller->displayRootBounds = [&](std::uint32_t) { return desktop; };
    std::vector<CursorHome> published;
    controller->publishHome = [&](const CursorHome& home) { published.push_back(home); };
    ASSERT_TRUE(watch->warpPointer(20, 700));  // on the desktop, off the device's display

    ASSERT_TRUE(controller->handlePayload(Bytes{0x16, 1}));
    EXPECT_TRUE(watch->cursorHidden()) << "hidden while the device touches";
    ASSERT_TRUE(controller->handlePayload(pointer(1, 0, 0x8000, 0x8000)));
    ASSERT_TRUE(controller->handlePayload(pointer(3, 0, 0x8000, 0x8000)));
    ASSERT_TRUE(controller->handlePayload(fling(0, 1000)));
    ASSERT_TRUE(controller->momentumActive());
    ASSERT_TRUE(ownInputSeen()) << "the marker never reached the watch";
    // The press went through another connection, which the server handled before the marker.
    EXPECT_EQ(watch->pointer(), (std::pair{300, 200}));

    auto mouse = input::XTestInjector::open(server->display());
    ASSERT_TRUE(mouse);
    ASSERT_TRUE(mouse->movePointer(310, 210));
    std::optional<std::pair<int, int>> at;
    test::waitUntil([&] { return (at = watch->pointer()) == std::pair{20, 700}; }, 10);
    EXPECT_EQ(at, (std::pair{20, 700})) << "back where the real mouse left it";
    EXPECT_EQ(published, (std::vector<CursorHome>{{true, 20, 700, 1, desktop}})) << "the home, for the other helpers";
    EXPECT_FALSE(watch->cursorHidden());
    EXPECT_TRUE(controller->momentumActive()) << "a movement alone lets momentum run";
    ASSERT_TRUE(mouse->button(4, true));
    ASSERT_TRUE(mouse->button(4, false));
    EXPECT_TRUE(test::waitUntil([&] { return !controller->momentumActive(); }, 10)) << "a wheel click stops it";

    // Another helper taking the home, then the real mouse: the cursor stays where it is.
    counting = false;
    ASSERT_TRUE(controller->handlePayload(pointer(0, 0, 0x8000, 0x8000)));
    controller->receiveSharedHome({true, 5, 5, 1, desktop});
    ASSERT_TRUE(ownInputSeen()) << "the marker never reached the watch";
    const int before = heard;
    ASSERT_TRUE(mouse->movePointer(320, 220));
    // Once the controller has been told of the movement, a warp home it answered with was made on
    // the watch's own connection, which the place is asked on next.
    ASSERT_TRUE(test::waitUntil([&] { return heard > before; }, 10)) << "the watch never saw the real mouse";
    EXPECT_EQ(watch->pointer(), (std::pair{320, 220}));
    counting = false;
    controller.reset();
}

}  // namespace
}  // namespace tandril::extend
