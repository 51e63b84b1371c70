// The settings window in the real app: opened from the device menu on its General page, the log
// shown through the desktop's file manager, Down walking the sidebar's pages, the update centre's page.
#include <gtest/gtest.h>

#include "app/settings/SoftwareUpdatePane.h"
#include "platform/url-opener/FileRevealer.h"
#include "support/app/AppOnDisplay.h"
#include "support/dbus/FileManagerStandIn.h"

namespace tandril {
namespace settings_app_test {

using Node = test::AppOnDisplay::Node;

TEST(SettingsWindowInTheApp, OpensOnGeneralRevealsTheLogAndDownWalksThePages) {
    test::AppOnDisplay desk;
    test::FileManagerStandIn fileManager(desk.a11y.sessionBus());
    auto* app = desk.launch();
    ASSERT_TRUE(app);
    ASSERT_TRUE(desk.openSettings());

    const auto titled = [&](const std::string& title) { return desk.waitForWindow(title); };
    const auto window = titled("General");
    ASSERT_TRUE(window) << "the settings window did not open on General";
    EXPECT_EQ(window->extents.width(), 920);
    EXPECT_GE(window->extents.height(), 420);
    EXPECT_LE(window->extents.height(), 740);

    // The log row's button asks the file manager to select the app's log file.
    const auto reveal = desk.waitForShown([](const Node& n) { return n.name == "Show in Files"; });
    ASSERT_TRUE(reveal);
    ASSERT_TRUE(desk.xdo.click(reveal->extents.center()));
    ASSERT_TRUE(test::eventually([&] { return !fileManager.shown().empty(); }, 20)) << "no file manager was asked";
    EXPECT_EQ(fileManager.shown().front(), std::vector<std::string>{FileRevealer::fileUrl(test::AppProcess::logFile())});

    // Down, in the sidebar, walks General, Software Update, Permissions, Arrangement, and stops.
    ASSERT_TRUE(desk.focusSidebar());
    for (const std::string next : {"Software Update", "Permissions", "Arrangement", "Arrangement"}) {
        ASSERT_TRUE(desk.xdo.key("Down"));
        EXPECT_TRUE(titled(next)) << "Down did not reach " << next;
        // The update centre runs from launch: its page shows it.
        if (next == "Permissions") {
            EXPECT_TRUE(desk.a11y.waitFor(app->pid(), [](const Node& n) {
                return n.showing && n.name.starts_with("Local Network");
            }, 20)) << "the Permissions page does not list this computer's permissions";
        }
        if (next == "Software Update") {
            EXPECT_TRUE(desk.a11y.waitFor(app->pid(), [](const Node& n) {
                return n.showing && n.name.find(SoftwareUpdatePane::automaticTitle) != std::string::npos;
            }, 20)) << "the Software Update page is empty";
        }
    }
    ASSERT_TRUE(desk.xdo.key("Up"));
    EXPECT_TRUE(titled("Permissions"));
    EXPECT_TRUE(app->terminate());
}

// The menu's Report opens the one report window, and asking again fronts the same window.
TEST(ReportWindowInTheApp, TheMenusReportOpensOneReportWindow) {
    test::AppOnDisplay desk;
    auto* app = desk.launch();
    ASSERT_TRUE(app);
    const auto windows = [&] {
        int count = 0;
        for (const auto& n : desk.a11y.snapshot(app->pid()))
            if (n.depth == 0 && n.showing && n.name == "Report a Problem") ++count;
        return count;
    };
    for (int ask = 0; ask < 2; ++ask) {
        ASSERT_TRUE(desk.clickMenuButton([](const std::string& name) { return name == "Report a Problem"; }));
        ASSERT_TRUE(test::eventually([&] { return windows() >= 1; }, 20)) << "no report window after asking " << ask + 1;
    }
    EXPECT_EQ(windows(), 1);
    EXPECT_TRUE(app->terminate());
}

}  // namespace settings_app_test
}  // namespace tandril
