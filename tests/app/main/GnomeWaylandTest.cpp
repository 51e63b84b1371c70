// The app on GNOME's own compositor: where a StatusNotifierItem host runs, the status item is one of
// its items; with no tray, the second launch brings the device menu up as a window of its own at
// the top right, where the desktop's status area is.
#include <gtest/gtest.h>

#include <QImage>

#include <sstream>

#include "platform/common/Identifiers.h"
#include "platform/paths/Paths.h"

#include "platform/process/ChildProcess.h"
#include "support/TempHome.h"
#include "support/app/AppProcess.h"
#include "support/dbus/StatusNotifierHost.h"
#include "support/wayland/MutterSession.h"

namespace tandril {
namespace {

using test::AppProcess;

// What xdotool prints on the desktop's Xwayland; empty when it fails.
std::string xdotool(const test::MutterSession& desk, const std::vector<std::string>& arguments) {
    process::SpawnOptions options;
    options.executable = "/usr/bin/xdotool";
    options.arguments = arguments;
    options.environment.set = desk.environment();
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::pipeSeparate;
    const auto result = process::run(options, 64 * 1024, 20, 2);
    if (result.outcome != process::RunResult::Outcome::finished || !result.exit || !result.exit->success()) return {};
    return result.output;
}

struct Frame {
    int x = 0, y = 0, width = 0, height = 0;
};

// The shown top-level window titled exactly "Tandril", as the window manager placed it.
std::optional<Frame> menuWindow(const test::MutterSession& desk) {
    std::istringstream ids(xdotool(desk, {"search", "--onlyvisible", "--name", "^Tandril$"}));
    std::string id;
    if (!(ids >> id)) return std::nullopt;
    std::istringstream shape(xdotool(desk, {"getwindowgeometry", "--shell", id}));
    Frame frame;
    for (std::string line; std::getline(shape, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") frame.x = value;
        if (key == "Y") frame.y = value;
        if (key == "WIDTH") frame.width = value;
        if (key == "HEIGHT") frame.height = value;
    }
    return frame;
}

TEST(GnomeWayland, TheSecondLaunchShowsTheDeviceMenuAsAWindowBesideTheStatusArea) {
    test::TempHome home;
    std::string whyNot;
    auto desk = test::MutterSession::start(1920, 1080, whyNot);
    ASSERT_TRUE(desk) << whyNot;
    // The app chooses its platform itself; an earlier test's choice stays out.
    test::ScopedEnvironment own;
    own.unset("QT_QPA_PLATFORM");
    const auto environment = desk->environment();
    auto first = AppProcess::start({}, environment);
    ASSERT_TRUE(AppProcess::waitForLog("statusButtonMissing")) << AppProcess::logText();
    ASSERT_TRUE(AppProcess::waitForLog("controllerReady"));
    EXPECT_NE(AppProcess::logText().find("wayland session: Duzu unavailable"), std::string::npos);
    EXPECT_FALSE(menuWindow(*desk)) << "the menu showed before anyone asked for it";

    // The app put itself in the desktop's application list, with its icon.
    const auto entry = paths::applicationSupport() / "applications" / (identifiers::appIdentifier() + ".desktop");
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(entry); })) << AppProcess::logText();
    const std::string text = test::readFile(entry);
    EXPECT_NE(text.find("Exec=\"" + AppProcess::binary().string() + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Icon=" + identifiers::appIdentifier() + "\n"), std::string::npos) << text;
    const QImage icon(QString::fromStdString(
        (paths::applicationSupport() / "icons/hicolor/256x256/apps" / (identifiers::appIdentifier() + ".png")).string()));
    EXPECT_EQ(icon.size(), QSize(256, 256));

    // Opened again from that entry, as the desktop's app list does.
    process::SpawnOptions launcher;
    launcher.executable = "/usr/bin/gio";
    launcher.arguments = {"launch", entry.string()};
    launcher.environment.set = environment;
    launcher.input = process::StandardInput::null;
    launcher.output = process::StandardOutput::null;
    const auto launched = process::run(launcher, 4096, 30, 2);
    ASSERT_TRUE(launched.exit && launched.exit->success());
    ASSERT_TRUE(AppProcess::waitForLog("openNoButton")) << AppProcess::logText();

    std::optional<Frame> shown;
    ASSERT_TRUE(test::eventually([&] { return (shown = menuWindow(*desk)).has_value() && shown->width > 0; }))
        << AppProcess::logText();
    // Hung at the top right, inside the screen: 8 pixels from its right edge (give or take the
    // window manager's frame border), under the top.
    EXPECT_NEAR(shown->x + shown->width, 1920 - 8, 3) << shown->x << "+" << shown->width;
    EXPECT_GE(shown->y, 0);
    EXPECT_LT(shown->y, 100);
    EXPECT_TRUE(first->child().running());

    // Opened once more, from a terminal: that launch leaves at once, and the same window stays
    // rather than a second one.
    auto third = AppProcess::start({}, environment);
    const auto left = third->wait(30);
    ASSERT_TRUE(left && left->success()) << "the later launch did not leave cleanly";
    std::istringstream ids(xdotool(*desk, {"search", "--onlyvisible", "--name", "^Tandril$"}));
    int windows = 0;
    for (std::string id; ids >> id;) ++windows;
    EXPECT_EQ(windows, 1);
    EXPECT_TRUE(first->terminate());
}

TEST(GnomeWayland, WhereANotifierHostRunsTheStatusItemIsItsItemAndItsClickOpensTheMenu) {
    test::TempHome home;
    std::string whyNot;
    auto desk = test::MutterSession::start(1920, 1080, whyNot);
    ASSERT_TRUE(desk) << whyNot;
    // The app chooses its platform itself; an earlier test's choice stays out.
    test::ScopedEnvironment own;
    own.unset("QT_QPA_PLATFORM");
    test::StatusNotifierHost tray(desk->busAddress());
    auto app = AppProcess::start({}, desk->environment());
    ASSERT_TRUE(tray.awaitItems(1)) << AppProcess::logText();
    ASSERT_TRUE(AppProcess::waitForLog("statusButtonReady")) << AppProcess::logText();
    const auto item = tray.items().front();
    const auto tip = tray.property(item, "ToolTip");
    ASSERT_TRUE(tip.ok() && !tip.values.empty() && tip.values.front().inner());
    // (icon name, icon pictures, title, text)
    const auto* fields = tip.values.front().inner()->items();
    ASSERT_TRUE(fields && fields->size() == 4 && fields->at(2).asString());
    EXPECT_EQ(*fields->at(2).asString(), "Tandril");

    ASSERT_TRUE(tray.activate(item, 1800, 12));
    ASSERT_TRUE(test::eventually([&] { return menuWindow(*desk).has_value(); })) << AppProcess::logText();
    EXPECT_TRUE(AppProcess::waitForLog("buttonToggle"));
    EXPECT_EQ(AppProcess::logText().find("openNoButton"), std::string::npos);
    EXPECT_TRUE(app->terminate());
}

}  // namespace
}  // namespace tandril
