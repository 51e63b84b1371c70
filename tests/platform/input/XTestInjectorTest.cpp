// Input posted through XTest reaches a window of another client on an X server of the test's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/common/X11Open.h"
#include "platform/dispatch/Clock.h"
#include "platform/input/XTestInjector.h"
#include "platform/process/ChildProcess.h"
#include "support/XServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "support/Facility.h"

namespace tandril::input {
namespace {

struct Window_ {
    ::Display* display = nullptr;
    ::Window window = 0;
    explicit Window_(const std::string& name) {
        display = tandril::x11::open(name.c_str(), XOpenDisplay);
        if (!display) return;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | PointerMotionMask;
        window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 800, 600, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(display, window);
        XSync(display, False);
    }
    ~Window_() {
        if (display) XCloseDisplay(display);
    }
    // The next event of `type` within about ten seconds.
    std::optional<XEvent> next(int type) {
        for (int i = 0; i < 1000; ++i) {
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
                if (event.type == type) return event;
            }
            usleep(10'000);
        }
        return std::nullopt;
    }
};

TEST(XTestInjector, PointerKeysAndTextReachAWindow) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    Window_ target(server->display());
    ASSERT_TRUE(target.display);
    auto injector = XTestInjector::open(server->display());
    ASSERT_TRUE(injector);
    XSetInputFocus(target.display, target.window, RevertToParent, CurrentTime);
    XSync(target.display, False);

    ASSERT_TRUE(injector->movePointer(120, 80));
    ASSERT_TRUE(injector->button(1, true));
    ASSERT_TRUE(injector->button(1, false));
    auto press = target.next(ButtonPress);
    ASSERT_TRUE(press);
    EXPECT_EQ(press->xbutton.x, 120);
    EXPECT_EQ(press->xbutton.y, 80);
    EXPECT_EQ(press->xbutton.button, 1u);

    // Mac key 0 is the A key.
    ASSERT_TRUE(injector->key(0, true));
    ASSERT_TRUE(injector->key(0, false));
    auto key = target.next(KeyPress);
    ASSERT_TRUE(key);
    EXPECT_EQ(XLookupKeysym(&key->xkey, 0), static_cast<KeySym>('a'));
    EXPECT_FALSE(injector->key(0x7FFF, true)) << "no such key";

    // Text borrows keycodes that type nothing: every key of the keyboard's own keeps its symbols.
    int minKeycode = 0, maxKeycode = 0;
    XDisplayKeycodes(target.display, &minKeycode, &maxKeycode);
    const auto keyboardMap = [&] {
        int perCode = 0;
        KeySym* map = XGetKeyboardMapping(target.display, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1, &perCode);
        std::vector<std::vector<KeySym>> keys;
        for (int code = minKeycode; map && code <= maxKeycode; ++code) {
            std::vector<KeySym> symbols(map + (code - minKeycode) * perCode, map + (code - minKeycode + 1) * perCode);
            while (!symbols.empty() && symbols.back() == NoSymbol) symbols.pop_back();
            keys.push_back(std::move(symbols));
        }
        if (map) XFree(map);
        return keys;
    };
    const auto ownKeys = keyboardMap();
    ASSERT_FALSE(ownKeys.empty());
    ASSERT_TRUE(injector->typeText("\xC3\xA9\xE2\x82\xAC"));  // é €
    const auto afterText = keyboardMap();
    ASSERT_EQ(afterText.size(), ownKeys.size());
    for (std::size_t i = 0; i < ownKeys.size(); ++i) {
        if (!ownKeys[i].empty()) {
            EXPECT_EQ(afterText[i], ownKeys[i]) << "keycode " << minKeycode + int(i) << " lost its symbols";
        }
    }
    std::vector<KeySym> typed;
    for (int i = 0; i < 2; ++i) {
        auto k = target.next(KeyPress);
        ASSERT_TRUE(k) << i;
        // What the server maps the pressed key to now, as a client that refreshed its map reads it.
        int perCode = 0;
        KeySym* map = XGetKeyboardMapping(target.display, static_cast<KeyCode>(k->xkey.keycode), 1, &perCode);
        ASSERT_TRUE(map && perCode > 0);
        typed.push_back(map[0]);
        XFree(map);
    }
    EXPECT_EQ(typed, (std::vector<KeySym>{0xE9, 0x010020AC}));
    EXPECT_FALSE(injector->typeText("\xC3")) << "malformed text";

    // The layout changes while the injector lives: the A key follows it to the key that types
    // "a" now (the Q key's place on a French keyboard).
    {
        process::SpawnOptions options;
        options.executable = "/usr/bin/setxkbmap";
        options.arguments = {"-display", server->display(), "-layout", "fr"};
        auto child = process::ChildProcess::spawn(options);
        ASSERT_TRUE(child);
        const auto status = child->wait(uptimeNow() + 20);
        ASSERT_TRUE(status && status->success());
    }
    ASSERT_TRUE(injector->key(0, true));
    ASSERT_TRUE(injector->key(0, false));
    auto moved = target.next(KeyPress);
    ASSERT_TRUE(moved);
    EXPECT_NE(moved->xkey.keycode, key->xkey.keycode) << "posted where the A key was before the change";
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(target.display, static_cast<KeyCode>(moved->xkey.keycode), 1, &perCode);
    ASSERT_TRUE(map && perCode > 0);
    EXPECT_EQ(map[0], static_cast<KeySym>('a'));
    XFree(map);
}

}  // namespace
}  // namespace tandril::input
