// The real app started before any tray: the status item appears once a tray comes, whichever kind,
// and a click on it opens the device menu.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "support/Wait.h"
#include "support/app/AppOnDisplay.h"
#include "support/dbus/StatusNotifierHost.h"

namespace tandril {
namespace late_tray_app_test {

using Node = test::AppOnDisplay::Node;

bool isPairingButton(const Node& n) { return n.name == "Show Pairing QR" && n.role == "push button"; }

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An XEmbed tray (a panel such as trayer) started after the app docks the item.
TEST(TrayStartedAfterTheApp, AnXEmbedTrayDocksTheItem) {
    test::AppOnDisplay desk({.tray = false});
    ASSERT_TRUE(desk.launch());
    ASSERT_TRUE(test::AppProcess::waitForLog("statusButtonMissing")) << test::AppProcess::logText();
    const auto start = std::chrono::steady_clock::now();
    desk.tray.emplace(desk.display.name(), QRect(desk.display.width() - 40, 0, 40, 28), 28);
    ASSERT_TRUE(test::waitUntil([&] { return desk.tray->docked() == 1; }, 20)) << "the item never docked in the late tray";
    std::cerr << "docked " << since(start) << " s after the tray started\n";
    EXPECT_TRUE(test::openMenuAndWaitFor(*desk.tray, desk.xdo, desk.a11y, desk.app().pid(), isPairingButton))
        << "a click on the late item did not open the device menu";
    EXPECT_TRUE(desk.app().terminate());
}

// A StatusNotifierItem tray (GNOME's tray extension, KDE's panel) started after the app takes the
// item, and its click opens the device menu.
TEST(TrayStartedAfterTheApp, AStatusNotifierTrayTakesTheItem) {
    test::AppOnDisplay desk({.tray = false});
    ASSERT_TRUE(desk.launch());
    ASSERT_TRUE(test::AppProcess::waitForLog("statusButtonMissing")) << test::AppProcess::logText();
    const auto start = std::chrono::steady_clock::now();
    test::StatusNotifierHost tray(desk.a11y.sessionBus());
    ASSERT_TRUE(tray.awaitItems(1, 20)) << "the late tray never heard of the item\n" << test::AppProcess::logText();
    std::cerr << "registered " << since(start) << " s after the tray started\n";
    ASSERT_TRUE(test::AppProcess::waitForLog("statusButtonReady")) << test::AppProcess::logText();
    const std::size_t before = test::AppProcess::logCount("settledVisible");
    EXPECT_TRUE(tray.activate(tray.items().front(), desk.display.width() - 20, 10));
    EXPECT_TRUE(test::AppProcess::waitForLogAfter("settledVisible", before)) << "the click did not open the device menu";
    EXPECT_TRUE(desk.waitForShown(isPairingButton));
    EXPECT_TRUE(desk.app().terminate());
}

}  // namespace late_tray_app_test
}  // namespace tandril
