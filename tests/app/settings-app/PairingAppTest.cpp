// The pairing window in the real app: opened from the device menu, its code read off the screen by a
// phone that pairs with it, the pairing approved with Return, and the phone's own settings page.
#include <gtest/gtest.h>

#include <future>

#include "support/TempHome.h"
#include "support/app/AccessibilityBus.h"
#include "support/app/AppProcess.h"
#include "support/app/QrReader.h"
#include "support/app/VirtualDisplay.h"
#include "support/app/Xdotool.h"
#include "support/pairing/PairingDevice.h"

namespace tandril {
namespace {

using Node = test::AccessibilityBus::Node;

TEST(PairingWindowInTheApp, TheMenusCodeOnScreenPairsAPhoneAndReturnApproves) {
    test::TempHome home;
    test::VirtualDisplay display;
    test::AccessibilityBus a11y(display.name());
    const QRect bar(display.width() - 40, 0, 40, 28);
    test::TrayHost tray(display.name(), bar, bar.height());
    auto environment = a11y.environment();
    environment["QT_QPA_PLATFORM"] = "xcb";
    auto app = test::AppProcess::start({}, environment);
    const auto port = app->listeningPort();
    ASSERT_TRUE(port);
    ASSERT_TRUE(test::eventually([&] { return tray.docked() == 1; })) << "the status item never docked";
    ASSERT_TRUE(test::AppProcess::waitForLog("statusButtonReady"));
    const test::Xdotool xdo(display.name());
    ASSERT_TRUE(xdo.click(tray.iconRect(0).center()));
    ASSERT_TRUE(test::AppProcess::waitForLog("settledVisible"));

    const auto show = a11y.waitFor(app->pid(), [](const Node& n) {
        return n.name == "Show Pairing QR" && n.role == "push button" && n.showing && n.extents.width() > 0;
    });
    ASSERT_TRUE(show);
    ASSERT_TRUE(xdo.click(show->extents.center()));

    // The code a phone's camera would see, read off the screen.
    std::vector<std::string> codes;
    ASSERT_TRUE(test::eventually([&] { return !(codes = test::readQrCodes(display.screenshot())).empty(); }, 30))
        << "no readable QR code on the screen";
    ASSERT_EQ(codes.size(), 1u);
    const auto code = support::parsePairingCode(codes.front());
    ASSERT_TRUE(code) << "the code on screen is not a pairing code";
    // The payload is a secret while it lasts: the log never holds it.
    EXPECT_EQ(test::AppProcess::logText().find(codes.front()), std::string::npos);

    support::PairingDevice phone;
    auto outcome = std::async(std::launch::async, [&] { return phone.pair(*port, *code, 1, std::nullopt, 60); });
    const auto approve = a11y.waitFor(app->pid(), [](const Node& n) {
        return n.name == "Approve Android" && n.role == "push button" && n.showing && n.enabled;
    });
    ASSERT_TRUE(approve) << "the window never asked to approve the phone";
    // Return, typed into the pairing window, approves.
    ASSERT_TRUE(xdo.focusWindow("Pair Android"));
    ASSERT_TRUE(xdo.key("Return"));
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto result = outcome.get();
    ASSERT_EQ(result.answer, support::MacAnswer::accepted) << support::describe(result.answer);

    // The paired phone has its own page in settings, after the four fixed pages.
    ASSERT_TRUE(xdo.click(tray.iconRect(0).center()));
    const auto settings = a11y.waitFor(app->pid(), [](const Node& n) {
        return n.name.starts_with("Settings") && n.role == "push button" && n.showing && n.extents.width() > 0;
    });
    ASSERT_TRUE(settings);
    ASSERT_TRUE(xdo.click(settings->extents.center()));
    const auto sidebar = a11y.waitFor(app->pid(), [](const Node& n) {
        return n.name == "Settings" && n.depth > 0 && n.showing && n.extents.width() > 0;
    });
    ASSERT_TRUE(sidebar);
    ASSERT_TRUE(xdo.click(QPoint(sidebar->extents.center().x(), sidebar->extents.bottom() - 8)));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(xdo.key("Down"));
    EXPECT_TRUE(a11y.waitFor(app->pid(), [](const Node& n) { return n.showing && n.name.starts_with("Permissions on "); }, 20))
        << "the phone's page does not show its permissions";
    EXPECT_TRUE(app->terminate());
}

}  // namespace
}  // namespace tandril
