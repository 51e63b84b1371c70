// The pairing window in the real app: opened from the device menu, its code read off the screen by a
// phone that pairs with it, the pairing approved with Return, and the phone's own settings page.
#include <gtest/gtest.h>

#include <future>

#include "support/app/AppOnDisplay.h"
#include "support/app/QrReader.h"
#include "support/pairing/PairingDevice.h"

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

}  // namespace pairing_app_test
}  // namespace tandril
