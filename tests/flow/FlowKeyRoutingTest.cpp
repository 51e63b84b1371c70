#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/common/X11Open.h"
#include "flow/FlowInputTrust.h"
#include "flow/FlowKeyRouting.h"
#include "support/XServer.h"

#include <X11/Xlib.h>
#include "support/Facility.h"

using namespace tandril::flow;

TEST(FlowSystemShortcut, FnShortcutsMatchOnlyWhereTheFlagMeansSomething) {
    const FlowSystemShortcut controlFnLeft{123, 0x02, true};
    EXPECT_TRUE(controlFnLeft.matches(123, 0x02, true));
    EXPECT_TRUE(controlFnLeft.matches(123, 0x12, true)) << "Caps Lock is ignored";
    EXPECT_FALSE(controlFnLeft.matches(123, 0x02, false));
    EXPECT_FALSE(controlFnLeft.matches(123, 0x03, true));

    const FlowSystemShortcut fnLeft{123, 0, true};
    EXPECT_FALSE(fnLeft.matches(123, 0, true)) << "arrows carry the Function flag anyway";
    const FlowSystemShortcut fnCommandSpace{49, 0x08, true};
    EXPECT_TRUE(fnCommandSpace.matches(49, 0x08, true));
    EXPECT_FALSE(fnCommandSpace.matches(49, 0x08, false));
    EXPECT_TRUE((FlowSystemShortcut{49, 0x08}).matches(49, 0x08, true));
}

TEST(FlowSystemShortcut, TheDesktopsGrabbedKeysAreSystemHotKeysAndStayOnThisComputer) {
    std::string whyNot;
    auto server = tandril::test::XServer::start(tandril::test::XServer::Kind::xvfb, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    const char* before = std::getenv("DISPLAY");
    const std::string restore = before ? before : "";
    unsetenv("DISPLAY");
    EXPECT_TRUE(FlowSystemShortcut::current().empty()) << "no X server, no hot keys";

    // The window manager's grabs: Super+Left (Control+Left), Ctrl+Alt+Escape (Command+Option+Escape).
    Display* desktop = tandril::x11::open(server->display().c_str(), XOpenDisplay);
    ASSERT_TRUE(desktop);
    XGrabKey(desktop, 113, Mod4Mask, DefaultRootWindow(desktop), False, GrabModeAsync, GrabModeAsync);
    XGrabKey(desktop, 9, ControlMask | Mod1Mask, DefaultRootWindow(desktop), False, GrabModeAsync, GrabModeAsync);
    XSync(desktop, False);
    setenv("DISPLAY", server->display().c_str(), 1);
    FlowSystemShortcut::current();  // the first call opens the probe's connection
    const auto start = std::chrono::steady_clock::now();
    const auto shortcuts = FlowSystemShortcut::current();
    std::printf("current(): %.2f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    EXPECT_EQ(shortcuts, (std::vector<FlowSystemShortcut>{{53, 0x0C}, {123, 0x02}}));
    // Such a press stays with the desktop however the rules would route it otherwise.
    EXPECT_EQ(flowKeyRoute(true, 123, 0x02, true, shortcuts, false, false, false, true), FlowKeyRoute::system);
    EXPECT_EQ(flowKeyRoute(true, 53, 0x0C, false, shortcuts, false, true, false), FlowKeyRoute::system);
    EXPECT_EQ(flowKeyRoute(true, 53, 0, false, shortcuts, false, true, false), FlowKeyRoute::androidBack);
    // The press being routed asks about its own key, any key: Super+F5 (Control+F5) here.
    XGrabKey(desktop, 71, Mod4Mask, DefaultRootWindow(desktop), False, GrabModeAsync, GrabModeAsync);
    XSync(desktop, False);
    const auto onePress = std::chrono::steady_clock::now();
    EXPECT_EQ(FlowSystemShortcut::current(96), (std::vector<FlowSystemShortcut>{{96, 0x02}}));
    std::printf("current(code): %.2f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - onePress).count());
    EXPECT_EQ(FlowSystemShortcut::current(53), (std::vector<FlowSystemShortcut>{{53, 0x0C}}));

    XUngrabKey(desktop, 113, Mod4Mask, DefaultRootWindow(desktop));
    XSync(desktop, False);
    EXPECT_EQ(FlowSystemShortcut::current(), (std::vector<FlowSystemShortcut>{{53, 0x0C}})) << "read afresh each time";
    XCloseDisplay(desktop);
    if (restore.empty()) unsetenv("DISPLAY");
    else setenv("DISPLAY", restore.c_str(), 1);
}

TEST(FlowTypingIntent, FollowsTheModifierRules) {
    const std::vector<FlowSystemShortcut> none;
    struct Case {
        std::uint16_t code;
        std::uint8_t modifiers;
        std::optional<std::u32string> characters;
        bool intent;
    };
    const Case cases[] = {
        {0, 0, U"a", true},       {9, 0x08, U"v", true},     {8, 0x08, U"c", false},   {9, 0x0C, U"v", false},
        {40, 0x02, U"\v", true},  {0, 0x02, U"\x01", false}, {49, 0x04, U" ", true},   {83, 0, U"1", true},
        {122, 0, U"\uF704", false}, {122, 0, std::nullopt, false}, {117, 0x11, U"\uF728", true},
        {53, 0, U"\x1B", false},  {51, 0x18, std::nullopt, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(flowTypingIntentForKey(c.code, c.modifiers, c.characters, none), c.intent)
            << "code " << c.code << " modifiers " << int(c.modifiers);
    EXPECT_FALSE(flowTypingIntentForKey(0, 0x04, U"a", {FlowSystemShortcut{0, 0x04}})) << "a hot key is never typing";
}

TEST(FlowKeyRoute, FirstMatchingRuleWins) {
    const std::vector<FlowSystemShortcut> hotKeys{{49, 0x08}};
    struct Case {
        const char* name;
        bool down;
        std::uint16_t code;
        std::uint8_t modifiers;
        bool marked, editor, copySelection, scrolls;
        FlowKeyRoute route;
    };
    const Case cases[] = {
        {"Escape, editor", true, 53, 0, false, true, false, false, FlowKeyRoute::androidBack},
        {"Escape with a preedit", true, 53, 0, true, true, false, false, FlowKeyRoute::appkit},
        {"Shift+Escape, no editor", true, 53, 0x01, false, false, false, false, FlowKeyRoute::blockedNoEditor},
        {"Command+C, copy selection", true, 8, 0x08, false, false, true, false, FlowKeyRoute::copySelection},
        {"Command+C with Caps Lock", true, 8, 0x18, false, false, true, false, FlowKeyRoute::copySelection},
        {"Command+C, editor", true, 8, 0x08, false, true, true, false, FlowKeyRoute::appkit},
        {"Command+Shift+C", true, 8, 0x09, false, false, true, false, FlowKeyRoute::blockedNoEditor},
        {"Left, scrolls", true, 123, 0, false, false, false, true, FlowKeyRoute::scroll},
        {"Page Down, scrolls", true, 121, 0, false, false, false, true, FlowKeyRoute::blockedNoEditor},
        {"Shift+Left, scrolls", true, 123, 0x01, false, false, false, true, FlowKeyRoute::blockedNoEditor},
        {"hot key", true, 49, 0x08, false, true, false, false, FlowKeyRoute::system},
        {"release of a hot key", false, 49, 0x08, false, false, false, false, FlowKeyRoute::blockedNoEditor},
        {"release, editor", false, 0, 0, false, true, false, false, FlowKeyRoute::appkit},
    };
    for (const auto& c : cases)
        EXPECT_EQ(flowKeyRoute(c.down, c.code, c.modifiers, false, hotKeys, c.marked, c.editor, c.copySelection,
                               c.scrolls),
                  c.route)
            << c.name;

    for (auto route : {FlowKeyRoute::system, FlowKeyRoute::androidBack, FlowKeyRoute::copySelection,
                       FlowKeyRoute::scroll, FlowKeyRoute::blockedNoEditor, FlowKeyRoute::appkit}) {
        EXPECT_EQ(flowKeyRouteFromRaw(rawValue(route)), route);
        EXPECT_EQ(passes(route), route == FlowKeyRoute::system || route == FlowKeyRoute::appkit);
    }
    EXPECT_FALSE(flowKeyRouteFromRaw("System"));
}

TEST(FlowEditorCommand, MapsBindingsAndSelectionForms) {
    EXPECT_EQ(flowEditorCommand("moveWordLeftAndModifySelection:"), FlowEditorOperation::command(123, 0x05));
    EXPECT_EQ(flowEditorCommand("moveToEndOfDocumentAndModifySelection:"), FlowEditorOperation::command(125, 0x09));
    EXPECT_EQ(flowEditorCommand("insertNewline:", 0x11), FlowEditorOperation::command(36, 0x01));
    EXPECT_EQ(flowEditorCommand("insertNewline:", 0x04), FlowEditorOperation::command(36, 0));
    EXPECT_EQ(flowEditorCommand("redo:"), FlowEditorOperation::command(6, 0x09));
    EXPECT_EQ(flowEditorCommand("deleteBackward:", 0x08), FlowEditorOperation::command(51, 0));
    for (const char* unknown : {"noop:", "cancelOperation:", "moveParagraphForward:", "moveLeft"})
        EXPECT_FALSE(flowEditorCommand(unknown)) << unknown;
}

// Capture of the pointer and keyboard is offered only where the X server has all it needs: the
// extended input, the cursor fixes and the test extension. (A server without the cursor fixes cannot
// stand in: it drops a client that asks for the extended input.)
TEST(FlowInputSupport, OfferedOnlyWhereTheServerHasEveryExtensionItNeeds) {
    const char* before = std::getenv("DISPLAY");
    const std::string restore = before ? before : "";
    const struct {
        std::vector<std::string> without;
        FlowInputSupport support;
    } cases[] = {
        {{}, FlowInputSupport::offered},
        {{"-extension", "XTEST"}, FlowInputSupport::lacking},
    };
    for (const auto& c : cases) {
        std::string whyNot;
        auto server = tandril::test::XServer::start(tandril::test::XServer::Kind::xvfb, whyNot, c.without);
        if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
        setenv("DISPLAY", server->display().c_str(), 1);
        EXPECT_EQ(flowInputSupport(), c.support) << (c.without.empty() ? "every extension" : c.without[1]);
    }
    setenv("DISPLAY", ":4242", 1);  // no server there
    EXPECT_EQ(flowInputSupport(), FlowInputSupport::unopened);
    if (restore.empty()) unsetenv("DISPLAY");
    else setenv("DISPLAY", restore.c_str(), 1);
}
