// Keys named through the X server's own keymap, on a server of the test's own, before and after a
// second keymap with other keycodes and another layout is loaded into it.
#include <gtest/gtest.h>

#include <string>

#include "platform/common/X11Open.h"
#include "platform/input/KeyMapping.h"
#include "platform/input/X11Keymap.h"
#include "support/Wait.h"
#include "support/XServer.h"

#include <X11/Xlib.h>
#include "support/Facility.h"

namespace tandril::input {
namespace {

namespace K = MacKeyCode;

struct Connection {
    ::Display* display;
    explicit Connection(const std::string& name) : display(tandril::x11::open(name.c_str(), XOpenDisplay)) {}
    ~Connection() {
        if (display) XCloseDisplay(display);
    }
};

TEST(X11Keymap, NamesKeysByWhatTheServersKeymapTypesAndFollowsItsChanges) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    Connection connection(server->display());
    ASSERT_TRUE(connection.display);
    X11Keymap keymap(connection.display);
    ASSERT_TRUE(keymap.usesXkb());

    struct Case {
        std::uint32_t keycode;
        std::uint16_t mac;
    };
    // The server's own keymap: evdev keycodes, US layout.
    const Case evdevUs[] = {{9, K::escape}, {38, K::a},       {52, K::z},          {29, 16 /* Y */},
                            {133, K::control}, {37, K::command}, {64, K::option}, {115, K::end},
                            {87, 83 /* keypad 1 */}, {10, 18 /* 1 */}};
    for (const auto& c : evdevUs) EXPECT_EQ(keymap.macKeyCode(c.keycode), c.mac) << c.keycode;
    EXPECT_EQ(keymap.keycode(K::control), 133u);
    EXPECT_EQ(keymap.keycode(K::z), 52u);

    // xfree86 keycodes put Super_L at 115 and End at 103; the German layout swaps Y and Z.
    ASSERT_TRUE(test::loadKeymap(server->display(), "xfree86", "de"));
    ASSERT_TRUE(test::waitUntil([&] {
        keymap.poll();
        return keymap.macKeyCode(115) == K::control;
    }));
    const Case xfree86De[] = {{9, K::escape},       {38, K::a},          {52, 16 /* Y */}, {29, K::z},
                              {115, K::control},    {37, K::command},    {64, K::option},  {103, K::end},
                              {87, 83 /* keypad 1 */}, {10, 18 /* 1 */}};
    for (const auto& c : xfree86De) EXPECT_EQ(keymap.macKeyCode(c.keycode), c.mac) << c.keycode;
    EXPECT_EQ(keymap.keycode(K::control), 115u);
    EXPECT_EQ(keymap.keycode(K::z), 29u);
    EXPECT_EQ(keymap.keycode(K::end), 103u);

    // A layout without a Latin group keeps its letters at their places.
    ASSERT_TRUE(test::loadKeymap(server->display(), "evdev", "ru"));
    ASSERT_TRUE(test::waitUntil([&] {
        keymap.poll();
        return keymap.macKeyCode(115) == K::end;
    }));
    EXPECT_EQ(keymap.macKeyCode(25), K::w);
    EXPECT_EQ(keymap.macKeyCode(38), K::a);
    EXPECT_EQ(keymap.macKeyCode(133), K::control);
}

}  // namespace
}  // namespace tandril::input
