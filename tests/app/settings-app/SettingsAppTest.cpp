// The settings window in the real app: opened from the device menu on its General page, the log
// shown through the desktop's file manager, Down walking the sidebar's pages, the update centre's page.
#include <gtest/gtest.h>

#include "app/settings/SoftwareUpdatePane.h"
#include "platform/url-opener/FileRevealer.h"
#include "support/TempHome.h"
#include "support/app/AccessibilityBus.h"
#include "support/app/AppProcess.h"
#include "support/app/VirtualDisplay.h"
#include "support/app/Xdotool.h"
#include "support/dbus/FileManagerStandIn.h"

namespace tandril {
namespace {

using Node = test::AccessibilityBus::Node;

TEST(SettingsWindowInTheApp, OpensOnGeneralRevealsTheLogAndDownWalksThePages) {
    test::TempHome home;
    test::VirtualDisplay display;
    test::AccessibilityBus a11y(display.name());
    test::FileManagerStandIn fileManager(a11y.sessionBus());
    const QRect bar(display.width() - 40, 0, 40, 28);
    test::TrayHost tray(display.name(), bar, bar.height());
    auto environment = a11y.environment();
    environment["QT_QPA_PLATFORM"] = "xcb";
    auto app = test::AppProcess::start({}, environment);
    ASSERT_TRUE(test::eventually([&] { return tray.docked() == 1; })) << "the status item never docked";
    ASSERT_TRUE(test::AppProcess::waitForLog("statusButtonReady"));
    const test::Xdotool xdo(display.name());
    ASSERT_TRUE(xdo.click(tray.iconRect(0).center()));
    ASSERT_TRUE(test::AppProcess::waitForLog("settledVisible"));
    const auto settings = a11y.waitFor(app->pid(), [](const Node& n) {
        return n.name.starts_with("Settings") && n.role == "push button" && n.showing && n.extents.width() > 0;
    });
    ASSERT_TRUE(settings);
    ASSERT_TRUE(xdo.click(settings->extents.center()));

    const auto titled = [&](const std::string& title) {
        return a11y.waitFor(app->pid(), [&](const Node& n) { return n.depth == 0 && n.showing && n.name == title; }, 20);
    };
    const auto window = titled("General");
    ASSERT_TRUE(window) << "the settings window did not open on General";
    EXPECT_EQ(window->extents.width(), 920);
    EXPECT_GE(window->extents.height(), 420);
    EXPECT_LE(window->extents.height(), 740);

    // The log row's button asks the file manager to select the app's log file.
    const auto reveal = a11y.waitFor(app->pid(), [](const Node& n) {
        return n.name == "Show in Finder" && n.showing && n.extents.width() > 0;
    });
    ASSERT_TRUE(reveal);
    ASSERT_TRUE(xdo.click(reveal->extents.center()));
    ASSERT_TRUE(test::eventually([&] { return !fileManager.shown().empty(); }, 20)) << "no file manager was asked";
    EXPECT_EQ(fileManager.shown().front(), std::vector<std::string>{FileRevealer::fileUrl(test::AppProcess::logFile())});

    // Down, in the sidebar, walks General, Software Update, Permissions, Arrangement, and stops.
    const auto sidebar = a11y.waitFor(app->pid(), [](const Node& n) {
        return n.name == "Settings" && n.depth > 0 && n.showing && n.extents.width() > 0;
    });
    ASSERT_TRUE(sidebar);
    ASSERT_TRUE(xdo.click(QPoint(sidebar->extents.center().x(), sidebar->extents.bottom() - 8)));
    for (const std::string next : {"Software Update", "Permissions", "Arrangement", "Arrangement"}) {
        ASSERT_TRUE(xdo.key("Down"));
        EXPECT_TRUE(titled(next)) << "Down did not reach " << next;
        // The update centre runs from launch: its page shows it.
        if (next == "Permissions") {
            EXPECT_TRUE(a11y.waitFor(app->pid(), [](const Node& n) {
                return n.showing && n.name.starts_with("Local Network");
            }, 20)) << "the Permissions page does not list this computer's permissions";
        }
        if (next == "Software Update") {
            EXPECT_TRUE(a11y.waitFor(app->pid(), [](const Node& n) {
                return n.showing && n.name.find(SoftwareUpdatePane::automaticTitle) != std::string::npos;
            }, 20)) << "the Software Update page is empty";
        }
    }
    ASSERT_TRUE(xdo.key("Up"));
    EXPECT_TRUE(titled("Permissions"));
    EXPECT_TRUE(app->terminate());
}

// The menu's Report opens the one report window, and asking again fronts the same window.
TEST(ReportWindowInTheApp, TheMenusReportOpensOneReportWindow) {
    test::TempHome home;
    test::VirtualDisplay display;
    test::AccessibilityBus a11y(display.name());
    const QRect bar(display.width() - 40, 0, 40, 28);
    test::TrayHost tray(display.name(), bar, bar.height());
    auto environment = a11y.environment();
    environment["QT_QPA_PLATFORM"] = "xcb";
    auto app = test::AppProcess::start({}, environment);
    ASSERT_TRUE(test::eventually([&] { return tray.docked() == 1; })) << "the status item never docked";
    ASSERT_TRUE(test::AppProcess::waitForLog("statusButtonReady"));
    const test::Xdotool xdo(display.name());
    const auto windows = [&] {
        int count = 0;
        for (const auto& n : a11y.snapshot(app->pid()))
            if (n.depth == 0 && n.showing && n.name == "Report a Problem") ++count;
        return count;
    };
    for (int ask = 0; ask < 2; ++ask) {
        ASSERT_TRUE(xdo.click(tray.iconRect(0).center()));
        const auto report = a11y.waitFor(app->pid(), [](const Node& n) {
            return n.name == "Report a Problem" && n.role == "push button" && n.showing && n.extents.width() > 0;
        });
        ASSERT_TRUE(report);
        ASSERT_TRUE(xdo.click(report->extents.center()));
        ASSERT_TRUE(test::eventually([&] { return windows() >= 1; }, 20)) << "no report window after asking " << ask + 1;
    }
    EXPECT_EQ(windows(), 1);
    EXPECT_TRUE(app->terminate());
}

}  // namespace
}  // namespace tandril
