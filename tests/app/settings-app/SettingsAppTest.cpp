// The settings window in the real app: opened from the device menu on its General page, the log
// shown through the desktop's file manager, Down walking the sidebar's pages, the update centre's page.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include "app/settings/GeneralPane.h"
#include "app/settings/PermissionsPane.h"
#include "app/settings/SoftwareUpdatePane.h"
#include "platform/common/Identifiers.h"
#include "platform/defaults/SettingSaves.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/process/ChildProcess.h"
#include "platform/url-opener/FileRevealer.h"
#include "support/Facility.h"
#include "support/SmallDisk.h"
#include "support/XServer.h"
#include "support/app/AppOnDisplay.h"
#include "SettingsDesk.h"
#include "support/dbus/FileManagerStandIn.h"

namespace tandril {
namespace settings_app_test {

using Node = test::AppOnDisplay::Node;

using Desktop = test::SettingsDesk;
using test::shoot;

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

    // Down, in the sidebar, walks General, Software Update, Permissions, Arrangement, and then rests
    // on Pair Android… below the pages: the page stays, and Up comes back to it before going on.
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
    EXPECT_TRUE(titled("Arrangement"));
    ASSERT_TRUE(desk.xdo.key("Up"));
    EXPECT_TRUE(titled("Permissions"));
    EXPECT_TRUE(app->terminate());
}

// The Appearance picker on General with the settings disk full: Dark is refused, the person is
// told in one box however many changes the disk refuses while it is open, the app stays as
// stored, and the next launch reads what was shown.
TEST(SettingsWindowInTheApp, AnAppearanceTheFullDiskRefusesIsNotShownAndIsSaid) {
    test::AppOnDisplay desk;
    test::SmallDisk disk(desk.home.config() / "tandril", 1 << 20);
    if (!disk.mounted()) TANDRIL_NEEDS_FACILITY(disk.whyNot());
    const Desktop wm(desk);
    if (!wm.windowManager) TANDRIL_NEEDS_FACILITY(wm.whyNot);
    const auto stored = [] {
        return UserDefaults(identifiers::appIdentifier(), std::make_shared<FileDefaultsStore>()).string("lumo.appearance");
    };
    // Which of Automatic, Light and Dark a screen reader hears checked; each is checkable.
    const auto checkedChoice = [&](int pid) {
        std::string checked;
        for (const auto& n : desk.a11y.snapshot(pid)) {
            if (n.role == "label" || (n.name != "Automatic" && n.name != "Light" && n.name != "Dark") || !n.showing) continue;
            if (n.checked) checked += (checked.empty() ? "" : "+") + n.name;
        }
        return checked;
    };
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "full disk" : "room again");
        auto* app = desk.launch();
        ASSERT_TRUE(app);
        ASSERT_TRUE(desk.openSettings());
        ASSERT_TRUE(desk.waitForWindow("General"));
        const auto dark = desk.waitForShown([](const Node& n) { return n.name == "Dark" && n.role != "label"; });
        ASSERT_TRUE(dark) << "no Appearance picker";
        if (full) {
            ASSERT_TRUE(disk.fill());
        }
        ASSERT_TRUE(desk.xdo.click(dark->extents.center()));
        if (full) {
            EXPECT_TRUE(desk.waitForWindow("Setting Not Saved")) << "the person was not told the change was not saved";
            EXPECT_TRUE(desk.waitForShown([](const Node& n) { return n.name == SettingSaves::notSavedSentence; }));
            EXPECT_TRUE(test::AppProcess::waitForLog("a change to appearance was not saved"));
            shoot(desk, "appearance-not-saved");
            // A second change the disk refuses while the box is open is said in that same box.
            const auto refusals = test::AppProcess::logCount("a change to appearance was not saved");
            ASSERT_TRUE(desk.xdo.click(dark->extents.center()));
            EXPECT_TRUE(test::AppProcess::waitForLogAfter("a change to appearance was not saved", refusals));
            ASSERT_TRUE(desk.waitForWindow("Setting Not Saved"));
            std::size_t boxes = 0;
            for (const auto& n : desk.a11y.snapshot(app->pid()))
                if (n.depth == 0 && n.name == "Setting Not Saved") ++boxes;
            EXPECT_EQ(boxes, 1u) << "each refused change opened a box of its own";
            EXPECT_EQ(stored(), std::nullopt);
            EXPECT_EQ(checkedChoice(app->pid()), "Automatic") << "the refused choice is said as chosen";
        } else {
            EXPECT_TRUE(test::eventually([&] { return stored() == "dark"; }, 20)) << "Dark was not stored";
            // Stored, then shown: the page's background turns dark.
            const QPoint page(dark->extents.left() - 200, dark->extents.center().y());
            EXPECT_TRUE(test::eventually([&] { return desk.display.screenshot().pixelColor(page).lightness() < 100; }, 20))
                << "Dark was stored but not shown";
            shoot(desk, "appearance-dark");
            EXPECT_TRUE(test::eventually([&] { return checkedChoice(app->pid()) == "Dark"; }, 20))
                << "a screen reader hears " << checkedChoice(app->pid()) << " checked";
        }
        EXPECT_TRUE(app->terminate());
        disk.free();
    }
}

// Show in Files on a desktop where no file manager answers: the folder goes to the desktop's opener,
// and when it finds no program for folders, or there is none, the log row says so and where the log
// is, in place of its detail; an opener that opens the folder puts the row back as it was.
TEST(SettingsWindowInTheApp, ShowInFilesSaysWhereTheLogIsWhenNothingCanShowIt) {
    test::AppOnDisplay desk;
    const Desktop wm(desk);
    if (!wm.windowManager) TANDRIL_NEEDS_FACILITY(wm.whyNot);
    // PATH holds only the test's own folder, and the opener in it when a step has one.
    const test::TempFolder bin("tandril-path");
    const auto opener = bin / "xdg-open";
    const auto asked = bin / "xdg-open.asked";
    auto* app = desk.launch({}, {{"PATH", bin.path().string()}});
    ASSERT_TRUE(app);
    ASSERT_TRUE(desk.openSettings());
    ASSERT_TRUE(desk.waitForWindow("General"));
    const auto logRow = [&](const std::string& detail, double seconds) {
        return desk.waitForShown([&](const Node& n) {
            return n.name.starts_with(std::string(GeneralPane::logTitle) + ", " + detail);
        }, seconds);
    };
    ASSERT_TRUE(logRow(GeneralPane::logDetail, 10));
    const auto reveal = desk.waitForShown([](const Node& n) { return n.name == GeneralPane::showInFinder; });
    ASSERT_TRUE(reveal);
    const std::string problem = GeneralPane::logNotShown(test::AppProcess::logFile().string());
    struct Step {
        const char* name;
        const char* opener;  // the xdg-open on PATH, as a shell script; none: no opener at all
        bool shown;
    };
    const Step steps[] = {
        {"no program for folders", "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n", false},
        {"a program opened it", "echo \"$1\" >> \"$0.asked\"\n", true},
        {"no opener", nullptr, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        std::filesystem::remove(opener);
        if (step.opener) {
            std::ofstream(opener) << "#!/bin/sh\n" << step.opener;
            ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
        }
        ASSERT_TRUE(desk.xdo.click(reveal->extents.center()));
        if (step.shown) {
            ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(asked); }, 20)) << "the opener was not asked";
            std::string folder;
            std::getline(std::ifstream(asked), folder);
            EXPECT_EQ(folder, FileRevealer::fileUrl(test::AppProcess::logFile().parent_path()));
            EXPECT_TRUE(logRow(GeneralPane::logDetail, 20)) << "the row still says nothing showed the log";
        } else {
            EXPECT_TRUE(logRow(problem, 20)) << "nothing says the log could not be shown";
        }
        shoot(desk, std::string("show-in-files-") + (step.opener ? step.shown ? "opened" : "refused" : "no-opener"));
    }
    EXPECT_TRUE(app->terminate());
}

// Install… on the Camera Extension row, on a desktop whose camera service never lists the camera
// (the test's session has no PipeWire): once the wait for it is over, the row offers Install… again
// and says why the camera did not come, rather than going back without a word.
TEST(SettingsWindowInTheApp, ACameraInstallThatGivesNoCameraSaysWhy) {
    test::AppOnDisplay desk;
    const Desktop wm(desk);
    if (!wm.windowManager) TANDRIL_NEEDS_FACILITY(wm.whyNot);
    auto* app = desk.launch();
    ASSERT_TRUE(app);
    ASSERT_TRUE(desk.openSettings());
    ASSERT_TRUE(desk.waitForWindow("General"));
    ASSERT_TRUE(desk.focusSidebar());
    ASSERT_TRUE(desk.xdo.key("Down"));
    ASSERT_TRUE(desk.xdo.key("Down"));
    ASSERT_TRUE(desk.waitForWindow("Permissions"));
    const auto install = [&](double seconds) {
        return desk.waitForShown([](const Node& n) {
            return n.role == "push button" && n.name == PermissionTexts::installButton && n.enabled;
        }, seconds);
    };
    const auto button = install(20);
    ASSERT_TRUE(button) << "no Install… on the Camera Extension row";
    ASSERT_TRUE(desk.xdo.click(button->extents.center()));
    // The question before the camera program is started: its Continue, not a permission row's.
    std::optional<Node> proceed;
    ASSERT_TRUE(test::eventually([&] {
        std::string window;
        for (const auto& n : desk.a11y.snapshot(app->pid())) {
            if (n.depth == 0) window = n.name;
            if (window != "Permissions" && n.showing && n.role == "push button" && n.name == "Continue") {
                proceed = n;
                return true;
            }
        }
        return false;
    }, 20)) << "no question before the install";
    shoot(desk, "camera-install-question");
    ASSERT_TRUE(desk.xdo.click(proceed->extents.center()));
    const std::string why = "Couldn\u2019t enable Tandril Camera: Tandril Camera did not appear within 20 s";
    EXPECT_TRUE(desk.waitForShown([&](const Node& n) {
        return n.name.starts_with("Camera Extension") && n.name.find(why) != std::string::npos;
    }, 60)) << "the row does not say why the install gave no camera";
    EXPECT_TRUE(install(10)) << "Install… is not offered again";
    shoot(desk, "camera-install-no-camera");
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

// At 2x on a screen whose free area is 1048 points high (a 2160-pixel screen under a desktop's
// 32-point top bar), walking the pages changes the window's height many times, a page shorter than
// the last having placed it lower while it opened: every page keeps the whole window on the screen.
TEST(SettingsWindowInTheApp, EveryPageKeepsTheWindowOnAScaledScreen) {
    test::AppOnDisplay desk({.width = 3840, .height = 2096});
    Desktop wm(desk);
    ASSERT_TRUE(wm.windowManager) << wm.whyNot;
    auto* app = desk.launch({}, {{"QT_SCALE_FACTOR", "2"}});
    ASSERT_TRUE(app);
    // The X geometry of the window with the keyboard, in the server's pixels.
    const auto activeFrame = [&]() -> std::optional<QRect> {
        process::SpawnOptions options;
        options.executable = "/usr/bin/xdotool";
        options.arguments = {"getactivewindow", "getwindowgeometry", "--shell"};
        options.environment.set["DISPLAY"] = desk.display.name();
        options.output = process::StandardOutput::pipeSeparate;
        const auto result = process::run(options, 1 << 12, 10, 2);
        std::map<std::string, int> v;
        std::istringstream lines(result.output);
        for (std::string line; std::getline(lines, line);)
            if (const auto eq = line.find('='); eq != std::string::npos) v[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
        if (!v.count("WIDTH") || !v.count("HEIGHT")) return std::nullopt;
        return QRect(v["X"], v["Y"], v["WIDTH"], v["HEIGHT"]);
    };
    // Opened from the menu's Ctrl+, (a key: the reader's places are in the app's points).
    ASSERT_TRUE(test::openMenuAndWaitFor(*desk.tray, desk.xdo, desk.a11y, app->pid(),
                                         [](const Node& n) { return n.role == "push button" && n.name.starts_with("Settings"); }));
    ASSERT_TRUE(desk.xdo.key("ctrl+comma"));
    const auto general = desk.waitForWindow("General");
    ASSERT_TRUE(general);
    std::optional<QRect> frame;
    ASSERT_TRUE(test::eventually([&] { return (frame = activeFrame()) && frame->width() > general->extents.width() / 2; }, 20));
    const double scale = double(frame->width()) / general->extents.width();
    const auto sidebar = desk.waitForShown([](const Node& n) { return n.name == "Settings" && n.depth > 0; });
    ASSERT_TRUE(sidebar);
    ASSERT_TRUE(desk.xdo.click((QPointF(sidebar->extents.center().x(), sidebar->extents.bottom() - 8) * scale).toPoint()));
    ASSERT_TRUE(desk.waitForShown([](const Node& n) { return n.name == "Settings" && n.depth > 0 && n.focused; }, 10));

    const QRect screen(0, 0, desk.display.width(), desk.display.height());
    const auto pageStaysOn = [&](const std::string& key, const std::string& title) {
        SCOPED_TRACE(title);
        ASSERT_TRUE(desk.xdo.key(key));
        ASSERT_TRUE(desk.waitForWindow(title));
        // Settled once what the reader says and what the server holds agree.
        std::optional<QRect> now;
        ASSERT_TRUE(test::eventually([&] {
            const auto window = desk.waitForWindow(title, 2);
            now = activeFrame();
            return window && now && std::abs(now->height() - window->extents.height() * scale) <= scale;
        }, 20));
        shoot(desk, "settings-2x-" + title);
        EXPECT_TRUE(screen.contains(*now)) << title << " at " << now->y() << " + " << now->height() << " on a screen "
                                           << screen.height() << " high";
    };
    for (const std::string next : {"Software Update", "Permissions", "Arrangement"}) pageStaysOn("Down", next);
    for (const std::string back : {"Permissions", "Software Update", "General"}) pageStaysOn("Up", back);
    EXPECT_TRUE(app->terminate());
}

}  // namespace settings_app_test
}  // namespace tandril
