// The pairing window in the real app: opened from the device menu, its code read off the screen by a
// phone that pairs with it, the pairing approved with Return, and the phone's own settings page.
#include <gtest/gtest.h>

#include <future>

#include "platform/process/ChildProcess.h"
#include "support/app/AppOnDisplay.h"
#include "support/link/TrustedPhone.h"
#include "support/app/QrReader.h"
#include "support/pairing/PairingDevice.h"
#include "SettingsDesk.h"

namespace tandril {
namespace pairing_app_test {

using Node = test::AppOnDisplay::Node;

TEST(PairingWindowInTheApp, TheMenusCodeOnScreenPairsAPhoneAndReturnApproves) {
    test::AppOnDisplay desk;
    auto* app = desk.launch();
    ASSERT_TRUE(app);
    const auto port = app->listeningPort();
    ASSERT_TRUE(port);
    ASSERT_TRUE(desk.clickMenuButton([](const std::string& name) { return name == "Show Pairing QR"; }));

    // The code a phone's camera would see, read off the screen.
    std::vector<std::string> codes;
    ASSERT_TRUE(test::eventually([&] { return !(codes = test::readQrCodes(desk.display.screenshot())).empty(); }, 30))
        << "no readable QR code on the screen";
    ASSERT_EQ(codes.size(), 1u);
    const auto code = support::parsePairingCode(codes.front());
    ASSERT_TRUE(code) << "the code on screen is not a pairing code";
    // The payload is a secret while it lasts: the log never holds it.
    EXPECT_EQ(test::AppProcess::logText().find(codes.front()), std::string::npos);

    support::PairingDevice phone;
    auto outcome = std::async(std::launch::async, [&] { return phone.pair(*port, *code, 1, std::nullopt, 60); });
    const auto approve = desk.a11y.waitFor(app->pid(), [](const Node& n) {
        return n.name == "Approve Android" && n.role == "push button" && n.showing && n.enabled;
    });
    ASSERT_TRUE(approve) << "the window never asked to approve the phone";
    // Return, typed into the pairing window, approves.
    ASSERT_TRUE(desk.xdo.focusWindow("Pair Android"));
    ASSERT_TRUE(desk.xdo.key("Return"));
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto result = outcome.get();
    ASSERT_EQ(result.answer, support::MacAnswer::accepted) << support::describe(result.answer);

    // The paired phone has its own page in settings, after the four fixed pages.
    ASSERT_TRUE(desk.openSettings());
    ASSERT_TRUE(desk.focusSidebar());
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(desk.xdo.key("Down"));
    EXPECT_TRUE(desk.a11y.waitFor(app->pid(), [](const Node& n) { return n.showing && n.name.starts_with("Permissions on "); }, 20))
        << "the phone's page does not show its permissions";
    EXPECT_TRUE(app->terminate());
}

// Where the keyboard is, with a window manager as on a person's desk: on the pairing window's first
// control when it opens at the first launch and from Settings, on Approve once a phone asks, on the
// window's next control after Approve was pressed by key, and back in Settings after Escape.
TEST(PairingWindowInTheApp, TheKeyboardAlwaysHasAHome) {
    // The name of the X window that has the keyboard now.
    const auto keyboardWindow = [](const test::AppOnDisplay& desk) {
        process::SpawnOptions options;
        options.executable = "/usr/bin/xdotool";
        options.arguments = {"getwindowfocus", "getwindowname"};
        options.environment.set["DISPLAY"] = desk.display.name();
        options.output = process::StandardOutput::pipeSeparate;
        const auto result = process::run(options, 1 << 12, 10, 2);
        std::string name = result.output;
        while (!name.empty() && name.back() == '\n') name.pop_back();
        return name;
    };
    const auto focusedIn = [](test::AppOnDisplay& desk, const std::string& window) -> std::optional<Node> {
        std::optional<Node> found;
        bool inside = false;
        for (const auto& n : desk.a11y.snapshot(desk.app().pid())) {
            if (n.depth == 0) inside = n.name == window && n.showing;
            if (inside && n.depth > 0 && n.focused && n.showing) found = n;
        }
        return found;
    };
    const auto waitFocusedIn = [&](test::AppOnDisplay& desk, const std::string& window, const std::string& name) {
        std::optional<Node> now;
        const bool ok = test::eventually([&] {
            now = focusedIn(desk, window);
            return now && (name.empty() || now->name == name) && keyboardWindow(desk) == window;
        }, 20);
        if (!ok)
            ADD_FAILURE() << "in " << window << " the keyboard is on " << (now ? "'" + now->name + "'" : std::string("nothing"))
                          << ", in the window '" << keyboardWindow(desk) << "'";
        return ok;
    };

    {
        SCOPED_TRACE("the first launch");
        test::AppOnDisplay desk({.tray = false});
        test::SettingsDesk wm(desk);
        ASSERT_TRUE(wm.windowManager) << wm.whyNot;
        ASSERT_TRUE(desk.launch());
        ASSERT_TRUE(desk.waitForWindow("Pair Android"));
        EXPECT_TRUE(waitFocusedIn(desk, "Pair Android", "Cancel"));
        EXPECT_TRUE(desk.app().terminate());
    }

    test::AppOnDisplay desk;
    test::SettingsDesk wm(desk);
    ASSERT_TRUE(wm.windowManager) << wm.whyNot;
    // A phone paired before: this launch opens no pairing window of its own.
    test::trustedPhone("Pixel 7");
    auto* app = desk.launch();
    ASSERT_TRUE(app);
    const auto port = app->listeningPort();
    ASSERT_TRUE(port);
    ASSERT_TRUE(desk.openSettings());
    ASSERT_TRUE(desk.waitForWindow("General"));
    const auto show = desk.waitForShown([](const Node& n) { return n.name == "Show Pairing QR" && n.role == "push button"; });
    ASSERT_TRUE(show);
    ASSERT_TRUE(desk.xdo.click(show->extents.center()));
    ASSERT_TRUE(desk.waitForWindow("Pair Android"));
    ASSERT_TRUE(waitFocusedIn(desk, "Pair Android", "Cancel"));

    std::vector<std::string> codes;
    ASSERT_TRUE(test::eventually([&] { return !(codes = test::readQrCodes(desk.display.screenshot())).empty(); }, 30));
    const auto code = support::parsePairingCode(codes.front());
    ASSERT_TRUE(code);
    support::PairingDevice phone;
    auto outcome = std::async(std::launch::async, [&] { return phone.pair(*port, *code, 1, std::nullopt, 60); });
    // The phone asks: the keyboard moves from Cancel, which went, to Approve.
    ASSERT_TRUE(waitFocusedIn(desk, "Pair Android", "Approve Android"));
    shoot(desk, "pairing-approve-focused");
    ASSERT_TRUE(desk.xdo.key("space"));
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_EQ(outcome.get().answer, support::MacAnswer::accepted);
    // Approved by key: the keyboard is on the window's next control, not nowhere.
    EXPECT_TRUE(waitFocusedIn(desk, "Pair Android", ""));
    // Escape closes the window; Settings, where it was opened from, has the keyboard again.
    ASSERT_TRUE(desk.xdo.key("Escape"));
    EXPECT_TRUE(test::eventually([&] { return keyboardWindow(desk) == "General"; }, 20))
        << "after Escape the keyboard is in '" << keyboardWindow(desk) << "'";
    EXPECT_TRUE(app->terminate());
}

}  // namespace pairing_app_test
}  // namespace tandril
