// What the real app opens when it launches: the pairing window with a code on a first launch in an
// empty HOME, nothing once a phone is paired, nothing when it was launched at login.
#include <gtest/gtest.h>

#include <future>

#include "app/main/launch/MenuBarInstance.h"
#include "app/main/launch/MenuBarReopen.h"
#include "support/app/AppOnDisplay.h"
#include "support/app/QrReader.h"
#include "support/pairing/PairingDevice.h"

namespace tandril {
namespace first_launch_test {

using Node = test::AppOnDisplay::Node;

bool pairingWindow(const Node& n) { return n.depth == 0 && n.name == "Pair Android"; }

// Whether the launch has come to its event loop, as a later launch finds out: it is answered only
// once the windows a launch opens were opened, and those are in its accessibility tree from then
// on. Asking shows the device menu, which is no pairing window.
bool cameToItsEventLoop() {
    return MenuBarReopen::ask(MenuBarInstance::defaultDirectory()) != MenuBarReopen::Answer::none;
}

TEST(FirstLaunch, AnEmptyHomeOpensThePairingWindowWithAFreshCode) {
    // No tray: neither launch waits for a status item.
    test::AppOnDisplay desk({.tray = false});
    auto& a11y = desk.a11y;
    const auto& display = desk.display;
    auto* app = desk.launch();
    ASSERT_TRUE(a11y.waitFor(app->pid(), pairingWindow)) << "no pairing window at the first launch";

    std::vector<std::string> codes;
    ASSERT_TRUE(test::eventually([&] { return !(codes = test::readQrCodes(display.screenshot())).empty(); }, 30))
        << "no readable code on the screen";
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_TRUE(support::parsePairingCode(codes.front())) << "the code on screen is not a pairing invitation";
    // The invitation is a secret while it lasts: never in the log.
    EXPECT_EQ(test::AppProcess::logText().find(codes.front()), std::string::npos);
    EXPECT_TRUE(app->terminate());
}

TEST(FirstLaunch, AfterThePhoneOnScreenIsPairedTheNextLaunchOpensNothing) {
    // No tray: neither launch waits for a status item.
    test::AppOnDisplay desk({.tray = false});
    auto& a11y = desk.a11y;
    const auto& display = desk.display;
    {
        auto* app = desk.launch();
        const auto port = app->listeningPort();
        ASSERT_TRUE(port);
        std::vector<std::string> codes;
        ASSERT_TRUE(test::eventually([&] { return !(codes = test::readQrCodes(display.screenshot())).empty(); }, 30));
        const auto code = support::parsePairingCode(codes.front());
        ASSERT_TRUE(code);
        support::PairingDevice phone;
        auto outcome = std::async(std::launch::async, [&] { return phone.pair(*port, *code, 1, std::nullopt, 60); });
        const auto approve = [](const Node& n) {
            return n.name == "Approve Android" && n.role == "push button" && n.showing && n.enabled;
        };
        ASSERT_TRUE(a11y.waitFor(app->pid(), approve)) << "the window never asked to approve the phone";
        // Return, typed into the pairing window, approves.
        ASSERT_TRUE(desk.xdo.focusWindow("Pair Android"));
        ASSERT_TRUE(desk.xdo.key("Return"));
        ASSERT_EQ(outcome.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const auto result = outcome.get();
        EXPECT_EQ(result.answer, support::MacAnswer::accepted) << support::describe(result.answer);
        EXPECT_TRUE(app->terminate());
    }
    auto* again = desk.launch();
    ASSERT_TRUE(again->listeningPort());
    ASSERT_TRUE(cameToItsEventLoop());
    for (const auto& node : a11y.snapshot(again->pid()))
        EXPECT_FALSE(pairingWindow(node)) << "a known phone, yet the pairing window opened";
    EXPECT_TRUE(again->terminate());
}

TEST(FirstLaunch, ALaunchAtLoginOpensNothing) {
    // No tray: neither launch waits for a status item.
    test::AppOnDisplay desk({.tray = false});
    auto& a11y = desk.a11y;
    const auto& display = desk.display;
    auto* app = desk.launch({"--launched-at-login"});
    ASSERT_TRUE(app->listeningPort());
    ASSERT_TRUE(test::AppProcess::waitForLog("login=1"));
    ASSERT_TRUE(cameToItsEventLoop());
    for (const auto& node : a11y.snapshot(app->pid()))
        EXPECT_FALSE(pairingWindow(node)) << "a launch at login opened the pairing window";
    EXPECT_TRUE(test::readQrCodes(display.screenshot()).empty());
    EXPECT_TRUE(app->terminate());
}

}  // namespace first_launch_test
}  // namespace tandril
