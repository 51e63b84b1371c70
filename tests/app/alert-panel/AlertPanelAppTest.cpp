// The panel in the real app on its own X server: a phone's notification
// shows a card at the top right without taking the focus from the window that has it, the card
// goes to the desktop silent, and a reply typed on the card reaches the phone.
#include <gtest/gtest.h>

#include "platform/common/X11Open.h"
#include "platform/process/ChildProcess.h"
#include "support/TempHome.h"
#include "support/app/AppProcess.h"
#include "support/app/VirtualDisplay.h"
#include "support/dbus/FakeNotificationServer.h"
#include "support/dbus/PrivateBus.h"
#include "support/link/DeviceControlChannel.h"
#include "support/messages/MessagesPhone.h"
#include "support/notifications/NotificationPhone.h"
#include "support/link/TrustedPhone.h"
#include "trusted-store/ProtectedConnectionStore.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>

namespace tandril {
namespace {

using test::AppProcess;

std::optional<std::string> tool(const test::VirtualDisplay& display, const std::string& executable,
                                std::vector<std::string> arguments) {
    process::SpawnOptions options;
    options.executable = executable;
    options.arguments = std::move(arguments);
    options.environment.set["DISPLAY"] = display.name();
    options.output = process::StandardOutput::pipeSeparate;
    const auto result = process::run(options, 1 << 16, 20, 2);
    if (result.outcome != process::RunResult::Outcome::finished || !result.exit || !result.exit->success()) return std::nullopt;
    return result.output;
}

std::optional<unsigned long> focusedWindow(const test::VirtualDisplay& display) {
    const auto out = tool(display, "/usr/bin/xdotool", {"getwindowfocus"});
    if (!out || out->empty()) return std::nullopt;
    return std::stoul(*out);
}

// A plain window of the test's own that holds the keyboard focus, like the app a person types in.
struct FocusHolder {
    Display* x = nullptr;
    Window window = 0;
    explicit FocusHolder(const std::string& name) {
        x = tandril::x11::open(name.c_str(), XOpenDisplay);
        if (!x) return;
        window = XCreateSimpleWindow(x, DefaultRootWindow(x), 100, 300, 400, 300, 0, 0, 0x2060a0);
        XStoreName(x, window, "Focus holder");
        XMapRaised(x, window);
        XSync(x, False);
    }
    void focus() {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(x, window, &attributes) && attributes.map_state == IsViewable)
            XSetInputFocus(x, window, RevertToParent, CurrentTime);
        XSync(x, False);
    }
    ~FocusHolder() {
        if (x) XCloseDisplay(x);
    }
};

bool isCardGlass(QRgb pixel) {
    // The root window is black and the holder blue: the card's pane is light grey glass.
    return qRed(pixel) > 150 && qGreen(pixel) > 150 && qBlue(pixel) > 150;
}

TEST(AlertPanelInTheApp, ACardShowsWithoutTakingFocusAndAReplyReachesThePhone) {
    test::TempHome home("tandril-alert-panel");
    test::VirtualDisplay display;
    FocusHolder holder(display.name());
    ASSERT_NE(holder.window, 0u);
    // Focused once the window manager has taken it over and shown it.
    ASSERT_TRUE(test::eventually([&] {
        holder.focus();
        return focusedWindow(display) == holder.window;
    }, 20));

    test::PrivateBus bus;
    fake_notifications::FakeNotificationServer desktop(bus.address(), {"body", "actions", "sound"});
    auto phone = test::trustedPhone();
    notification_phone::showEveryNotificationOf(phone.fingerprint());

    auto app = AppProcess::start({}, {{"DISPLAY", display.name()}, {"QT_QPA_PLATFORM", "xcb"},
                                      {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    const auto port = app->listeningPort();
    ASSERT_TRUE(port) << AppProcess::logText();
    auto attempt = test::linkDevice(*port, phone, std::nullopt, 15);
    ASSERT_EQ(attempt.outcome.verdict, test::DeviceIdentityHandshake::Verdict::accepted);
    auto& channel = *attempt.channel;

    namespace note = notification_phone;
    ASSERT_TRUE(channel.send(note::capabilities()));
    const auto subscribe = channel.receiveType("notification-subscribe", 15);
    ASSERT_TRUE(subscribe) << AppProcess::logText();
    const std::string s = (*subscribe)["subscription"];
    ASSERT_TRUE(channel.send(note::state(s, "ready")));
    ASSERT_TRUE(channel.send(note::reset(s)));
    ASSERT_TRUE(channel.send(note::ready(s)));
    note::Posted posted;
    posted.key = note::key(3);
    posted.revision = note::uuid();
    posted.sender = "Ann";
    posted.body = "Dinner at eight?";
    posted.replyToken = note::uuid();
    posted.sound = true;
    ASSERT_TRUE(channel.send(note::upsert(s, posted)));
    ASSERT_TRUE(AppProcess::waitForLog("[alerts] notification shown")) << AppProcess::logText();
    ASSERT_TRUE(desktop.awaitNotified(1));
    // The card carries the alert: the desktop's copy is quiet.
    EXPECT_EQ(desktop.notified()[0].urgency, std::optional<std::uint8_t>(0));
    EXPECT_TRUE(desktop.notified()[0].suppressSound);

    // 24 in from the top right, 344 wide.
    const int right = display.width() - 24;
    const int top = 24;
    ASSERT_TRUE(test::eventually([&] {
        const QImage shot = display.screenshot();
        return isCardGlass(shot.pixel(right - 172, top + 4)) && isCardGlass(shot.pixel(right - 340, top + 40)) &&
               !isCardGlass(shot.pixel(right + 4, top + 40)) && !isCardGlass(shot.pixel(right - 172, top - 6));
    }, 20)) << "no card at the top right";
    // Shown without activation: the holder keeps the keyboard.
    EXPECT_EQ(focusedWindow(display), holder.window);

    // Reply sits at the bottom right of the card's header; it shows once the pointer is over the card.
    const int replyX = right - 14 - 18;
    const int replyY = top + 12 + 54 - 12;
    ASSERT_TRUE(tool(display, "/usr/bin/xdotool", {"mousemove", "--sync", std::to_string(right - 200), std::to_string(top + 30)}));
    ASSERT_TRUE(tool(display, "/usr/bin/xdotool", {"mousemove", "--sync", std::to_string(replyX), std::to_string(replyY)}));
    ASSERT_TRUE(test::eventually([&] {
        (void)tool(display, "/usr/bin/xdotool", {"click", "1"});
        const auto focus = focusedWindow(display);
        return focus && *focus != holder.window;
    }, 20)) << "the reply field never took the keyboard";
    ASSERT_TRUE(tool(display, "/usr/bin/xdotool", {"type", "--delay", "20", "  On my way "}));
    ASSERT_TRUE(tool(display, "/usr/bin/xdotool", {"key", "Return"}));
    const auto action = channel.receiveType("notification-action", 20);
    ASSERT_TRUE(action) << AppProcess::logText();
    EXPECT_EQ((*action)["action"], "reply");
    EXPECT_EQ((*action)["text"], "On my way");
    EXPECT_TRUE(app->terminate());
}

// A ringing call shows a call card; its Decline reaches the phone and the card goes.
TEST(AlertPanelInTheApp, DecliningACallCardReachesThePhone) {
    test::TempHome home("tandril-alert-call");
    test::VirtualDisplay display;
    test::PrivateBus bus;
    fake_notifications::FakeNotificationServer desktop(bus.address(), {"body", "actions"});
    auto phone = test::trustedPhone();
    auto app = AppProcess::start({}, {{"DISPLAY", display.name()}, {"QT_QPA_PLATFORM", "xcb"},
                                      {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    const auto port = app->listeningPort();
    ASSERT_TRUE(port) << AppProcess::logText();
    auto attempt = test::linkDevice(*port, phone, std::nullopt, 15);
    ASSERT_EQ(attempt.outcome.verdict, test::DeviceIdentityHandshake::Verdict::accepted);
    auto& channel = *attempt.channel;
    ASSERT_TRUE(channel.sendPlaintext(testing::phone::call("ringing", "+15550100", "Bob")));
    ASSERT_TRUE(AppProcess::waitForLog("[alerts] call shown")) << AppProcess::logText();

    // Decline is the first button of the call row, under the two text lines.
    const int left = display.width() - 24 - 344;
    const int top = 24;
    ASSERT_TRUE(test::eventually([&] { return isCardGlass(display.screenshot().pixel(left + 172, top + 4)); }, 20));
    const int declineX = left + 10 + 40 + 8 + 30;
    const int declineY = top + 12 + 34 + 8 + 12;
    ASSERT_TRUE(tool(display, "/usr/bin/xdotool",
                     {"mousemove", "--sync", std::to_string(declineX), std::to_string(declineY), "click", "1"}));
    const auto action = channel.receiveType("messages-call-action", 20);
    ASSERT_TRUE(action) << AppProcess::logText();
    EXPECT_EQ((*action)["action"], "decline");
    EXPECT_TRUE(test::eventually([&] { return !isCardGlass(display.screenshot().pixel(left + 172, top + 4)); }, 20));
    EXPECT_TRUE(app->terminate());
}

}  // namespace
}  // namespace tandril
