// The desktop's hot keys found by the grabs another client holds on a server of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/common/X11Open.h"
#include "platform/input/KeyMapping.h"
#include "platform/input/X11HotKeyProbe.h"
#include "support/XServer.h"

#include <X11/Xlib.h>
#include "support/Facility.h"

namespace tandril::input {
namespace {

namespace K = MacKeyCode;
namespace M = ModifierBits;

// A client standing in for the window manager: its passive grabs on the root window.
struct Desktop {
    ::Display* display;
    explicit Desktop(const std::string& name) : display(tandril::x11::open(name.c_str(), XOpenDisplay)) {}
    ~Desktop() {
        if (display) XCloseDisplay(display);
    }
    void grab(unsigned keycode, unsigned state, bool on = true) {
        const Window root = DefaultRootWindow(display);
        if (on) XGrabKey(display, static_cast<int>(keycode), state, root, False, GrabModeAsync, GrabModeAsync);
        else XUngrabKey(display, static_cast<int>(keycode), state, root);
        XSync(display, False);
    }
    // Whether this client can take the combination itself: nobody else holds it.
    bool free(unsigned keycode, unsigned state) {
        static bool refused;
        refused = false;
        XSync(display, False);
        auto* before = XSetErrorHandler([](::Display*, XErrorEvent*) {
            refused = true;
            return 0;
        });
        grab(keycode, state);
        XSetErrorHandler(before);
        if (!refused) grab(keycode, state, false);
        return !refused;
    }
};

std::vector<KeyCombination> everyModifierOf(std::initializer_list<std::uint16_t> keys) {
    std::vector<KeyCombination> out;
    for (std::uint16_t key : keys)
        for (unsigned modifiers = 0; modifiers < 16; ++modifiers) out.push_back({key, static_cast<std::uint8_t>(modifiers)});
    return out;
}

TEST(X11HotKeyProbe, FindsTheCombinationsAnotherClientGrabbedAndLeavesNoGrabOfItsOwn) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    Desktop desktop(server->display());
    ASSERT_TRUE(desktop.display);
    auto probe = X11HotKeyProbe::open(server->display());
    ASSERT_TRUE(probe);
    const auto candidates = everyModifierOf({K::c, K::escape, K::left, K::tab, K::space});

    // Ctrl+C, Super+Left, Alt+Shift+Tab (evdev keycodes 54, 113, 23; Alt is Mod1, Super Mod4).
    desktop.grab(54, ControlMask);
    desktop.grab(113, Mod4Mask);
    desktop.grab(23, Mod1Mask | ShiftMask);
    const auto start = std::chrono::steady_clock::now();
    const auto taken = probe->grabbed(candidates);
    const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("probe of %zu combinations: %.2f ms\n", candidates.size(), took);
    EXPECT_EQ(taken, (std::vector<KeyCombination>{{K::c, M::command}, {K::left, M::control}, {K::tab, M::shift | M::option}}));
    // The probe's own grabs are gone: a third client finds every other combination free.
    Desktop bystander(server->display());
    EXPECT_TRUE(bystander.free(9, 0));
    EXPECT_TRUE(bystander.free(65, Mod4Mask | ControlMask));
    EXPECT_FALSE(bystander.free(54, ControlMask)) << "the desktop's own grab is untouched";

    desktop.grab(54, ControlMask, false);
    EXPECT_EQ(probe->grabbed(candidates), (std::vector<KeyCombination>{{K::left, M::control}, {K::tab, M::shift | M::option}}));

    // Another keymap: Left is keycode 100 with xfree86 keycodes, and the probe follows it.
    desktop.grab(113, Mod4Mask, false);
    desktop.grab(23, Mod1Mask | ShiftMask, false);
    ASSERT_TRUE(test::loadKeymap(server->display(), "xfree86", "us"));
    desktop.grab(100, Mod4Mask);
    desktop.grab(9, Mod4Mask | Mod1Mask | ControlMask);
    EXPECT_EQ(probe->grabbed(candidates),
              (std::vector<KeyCombination>{{K::escape, M::control | M::option | M::command}, {K::left, M::control}}));
}

}  // namespace
}  // namespace tandril::input
