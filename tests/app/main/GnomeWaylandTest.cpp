// The app on GNOME's own compositor: where a StatusNotifierItem host runs, the status item is one of
// its items; with no tray, the second launch brings the device menu up as a window of its own at
// the top right, where the desktop's status area is.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <vector>

#include "platform/common/Identifiers.h"
#include "platform/display/MutterVirtualMonitor.h"
#include "platform/paths/Paths.h"

#include "platform/process/ChildProcess.h"
#include "support/Facility.h"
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

// The shown top-level window whose title `title` matches, as the window manager placed it.
std::optional<Frame> shownWindow(const test::MutterSession& desk, const std::string& title) {
    std::istringstream ids(xdotool(desk, {"search", "--onlyvisible", "--name", title}));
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

// Whether the desktop's X server has the pointer at `at` over the app's click catcher. The X server
// keeps the last place the compositor gave it while the pointer is over none of its windows, and
// finds a window that is mapped over that stale place under the pointer: only a report of the new
// place shows that the compositor has handed the pointer to the catcher.
bool pointerOverCatcher(const test::MutterSession& desk, QPoint at) {
    std::istringstream ids(xdotool(desk, {"search", "--onlyvisible", "--name", "^Tandril click catcher$"}));
    std::string catcher;
    if (!(ids >> catcher)) return false;
    std::istringstream location(xdotool(desk, {"getmouselocation", "--shell"}));
    bool x = false, y = false, over = false;
    for (std::string line; std::getline(location, line);) {
        x = x || line == "X=" + std::to_string(at.x());
        y = y || line == "Y=" + std::to_string(at.y());
        over = over || line == "WINDOW=" + catcher;
    }
    return x && y && over;
}

// The shown top-level window titled exactly "Tandril": the device menu.
std::optional<Frame> menuWindow(const test::MutterSession& desk) { return shownWindow(desk, "^Tandril$"); }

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
    // This compositor offers its remote desktop, so Remote Mac stays available.
    EXPECT_EQ(AppProcess::logText().find("without a remote desktop"), std::string::npos) << AppProcess::logText();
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

    // A symbolic icon of the app's own theme folder, which the tray draws in its bar's colour.
    const auto name = tray.property(item, "IconName");
    const auto folder = tray.property(item, "IconThemePath");
    ASSERT_TRUE(name.ok() && folder.ok() && name.values.front().inner() && folder.values.front().inner());
    const std::string icon = *name.values.front().inner()->asString();
    EXPECT_EQ(icon, identifiers::appIdentifier() + "-symbolic");
    const auto file = std::filesystem::path(*folder.values.front().inner()->asString()) / "hicolor/scalable/apps" / (icon + ".svg");
    EXPECT_NE(test::readFile(file).find("<path "), std::string::npos) << file;

    // Opened from a later launch (the app list) before any click: under the bar at the right,
    // where the status area is, as the window without a tray opens.
    auto again = AppProcess::start({}, desk->environment());
    const auto left = again->wait(30);
    ASSERT_TRUE(left && left->success()) << "the later launch did not leave cleanly";
    std::optional<Frame> shown;
    ASSERT_TRUE(test::eventually([&] { return (shown = menuWindow(*desk)).has_value() && shown->width > 0; }))
        << AppProcess::logText();
    EXPECT_NEAR(shown->x + shown->width, 1920 - 8, 3) << shown->x << "+" << shown->width;
    EXPECT_GE(shown->y, 0);
    EXPECT_LT(shown->y, 60) << "the panel hangs from the top, not where the pointer was";
    const auto closes = [&] {
        return tray.activate(item, 1500, 12) && test::eventually([&] { return !menuWindow(*desk); });
    };
    ASSERT_TRUE(closes());

    // Any process on the bus may say where the click was, however far off: the panel still opens
    // on the screen.
    constexpr int far = std::numeric_limits<int>::max();
    ASSERT_TRUE(tray.activate(item, far, far)) << AppProcess::logText();
    ASSERT_TRUE(test::eventually([&] { return (shown = menuWindow(*desk)).has_value() && shown->width > 0; }))
        << AppProcess::logText();
    EXPECT_LE(shown->x + shown->width, 1920);
    EXPECT_GE(shown->y, 0);
    EXPECT_LE(shown->y + shown->height, 1080);
    ASSERT_TRUE(closes());

    // The click's place is where the panel hangs from: under the bar, centred on the click.
    ASSERT_TRUE(tray.activate(item, 1500, 12));
    ASSERT_TRUE(test::eventually([&] { return (shown = menuWindow(*desk)).has_value() && shown->width > 0; }))
        << AppProcess::logText();
    EXPECT_TRUE(AppProcess::waitForLog("buttonToggle"));
    EXPECT_EQ(AppProcess::logText().find("openNoButton"), std::string::npos);
    EXPECT_NEAR(shown->x + shown->width / 2, 1500, 2) << shown->x << "+" << shown->width;
    EXPECT_GE(shown->y, 0);
    EXPECT_LT(shown->y, 60) << "the panel hangs from the bar, not the middle of the screen";
    EXPECT_TRUE(app->terminate());
}

namespace {

// WCAG's relative luminance and contrast ratio.
double luminance(QColor c) {
    const auto linear = [](int channel) {
        const double v = channel / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
}
double contrast(QColor a, QColor b) {
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

QImage picture(const display::MutterVirtualMonitor::Frame& frame) {
    return QImage(frame.pixels.data(), frame.width, frame.height, int(frame.stride), QImage::Format_RGB32).copy();
}

// The desktop's main monitor as it is now.
std::optional<QImage> screenshot(display::MutterVirtualMonitor& screen, std::uint64_t& seen) {
    display::MutterVirtualMonitor::Frame frame;
    if (!screen.nextFrame(0, uptimeNow() + 10, frame)) return std::nullopt;
    seen = frame.sequence;
    return picture(frame);
}

// Where something came into the bar's status area (its top `rows`, in its right third) between two
// pictures: the leftmost run of changed columns, each run ended by three columns without a change.
// Only columns that showed the bare bar before count: the clock's digits (on the right of GNOME
// Classic's bar) turn with the minute and the shell's own indicators change on their own, while a
// new item comes in where the bar was bare, left of what was there.
QRect changedInBar(const QImage& before, const QImage& after, int rows) {
    // The bar's own colour in each row: what most of the row's pixels there show.
    std::vector<QRgb> bare(static_cast<std::size_t>(rows));
    for (int y = 0; y < rows; ++y) {
        std::map<QRgb, int> counts;
        for (int x = before.width() * 2 / 3; x < before.width(); ++x) ++counts[before.pixel(x, y)];
        bare[std::size_t(y)] = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })->first;
    }
    QRect changed;
    int quiet = 0;
    for (int x = before.width() * 2 / 3; x < before.width(); ++x) {
        bool wasBare = true;
        QRect column;
        for (int y = 0; y < rows; ++y) {
            wasBare = wasBare && before.pixel(x, y) == bare[std::size_t(y)];
            if (before.pixel(x, y) != after.pixel(x, y)) column |= QRect(x, y, 1, 1);
        }
        if (wasBare && !column.isNull()) {
            changed |= column;
            quiet = 0;
        } else if (!changed.isNull() && ++quiet >= 3) {
            break;
        }
    }
    return changed;
}

}  // namespace

// GNOME Shell as a person runs it, with Debian's AppIndicator extension as its tray: the glyph
// stands out on the bar, dark or light, and a click on it hangs the panel under it.
class GnomeShellBar : public ::testing::TestWithParam<bool> {};

TEST_P(GnomeShellBar, TheGlyphStandsOutOnTheBarAndItsClickHangsThePanelUnderIt) {
    const bool light = GetParam();
    const std::string shade = light ? "light" : "dark";
    test::TempHome home;
    std::string whyNot;
    auto desk = test::MutterSession::start(1920, 1080, whyNot, {.shell = true, .lightBar = light});
    if (!desk && !test::MutterSession::shellInstalled()) TANDRIL_NEEDS_FACILITY(whyNot);
    ASSERT_TRUE(desk) << whyNot;
    test::ScopedEnvironment own;
    own.unset("QT_QPA_PLATFORM");
    std::string error;
    // The shell's own monitor, seen and clicked as a remote desktop does.
    auto screen = display::MutterVirtualMonitor::share("Meta-0", 1920, 1080, 30, error);
    ASSERT_TRUE(screen) << error << desk->log();
    // The shell starts in its overview: Escape leaves it for the desktop and its solid bar.
    constexpr std::uint32_t escape = 1;
    ASSERT_TRUE(screen->keycode(escape, true) && screen->keycode(escape, false));
    std::uint64_t seen = 0;
    std::optional<QImage> before;
    // GNOME Classic's bar is a light gradient, from #f6f5f4 at its top to #ebe8e6; the glyph is
    // measured against the bar's own pixel beside it.
    QColor bar;
    ASSERT_TRUE(test::eventually([&] {
        before = screenshot(*screen, seen);
        if (!before) return false;
        bar = QColor(before->pixel(900, 4));
        return light ? bar.red() >= 0xe0 && bar.green() >= 0xe0 && bar.blue() >= 0xe0 : bar == QColor(0, 0, 0);
    })) << "the bar never became " << shade;

    auto app = AppProcess::start({}, desk->environment());
    ASSERT_TRUE(AppProcess::waitForLog("statusButtonReady")) << AppProcess::logText();
    // The glyph is what changed in the bar.
    std::optional<QImage> after;
    QRect glyph;
    ASSERT_TRUE(test::eventually([&] {
        after = screenshot(*screen, seen);
        glyph = after ? changedInBar(*before, *after, 32) : QRect();
        return glyph.width() >= 8 && glyph.height() >= 8 && glyph.width() <= 32;
    })) << "no glyph came into the bar\n" << AppProcess::logText();
    const std::string shots = std::string(TANDRIL_BUILD_DIR) + "/gnome-shell-bar-" + shade;
    after->save(QString::fromStdString(shots + ".png"));
    after->copy(QRect(glyph.x() - 40, 0, glyph.width() + 80, 32)).scaled((glyph.width() + 80) * 4, 128).save(
        QString::fromStdString(shots + "-glyph.png"));
    // Its most distinct ink against the bar beside it.
    double best = 1;
    for (int y = glyph.top(); y <= glyph.bottom(); ++y)
        for (int x = glyph.left(); x <= glyph.right(); ++x) best = std::max(best, contrast(QColor(after->pixel(x, y)), bar));
    EXPECT_GE(best, 3.0) << "the glyph at " << glyph.x() << "," << glyph.y() << " " << glyph.width() << "x" << glyph.height();
    std::printf("gnome-shell %s bar: glyph %dx%d at %d,%d, contrast %.2f:1\n", shade.c_str(), glyph.width(), glyph.height(),
                glyph.x(), glyph.y(), best);

    // A click on it hangs the panel under it: centred on the glyph where the screen leaves room,
    // else kept 8 pixels inside its right edge.
    // The glyph may be drawn before the tray takes clicks on it: one that opens nothing is made
    // again, as a person would, three times at most.
    const QPoint centre = glyph.center();
    ASSERT_TRUE(screen->pointerMotion(centre.x(), centre.y()));
    std::optional<Frame> shown;
    bool opened = false;
    for (int click = 0; click < 3 && !opened; ++click) {
        ASSERT_TRUE(screen->pointerButton(0x110, true));
        ASSERT_TRUE(screen->pointerButton(0x110, false));
        opened = test::eventually([&] { return (shown = menuWindow(*desk)).has_value() && shown->width > 0; }, 10);
    }
    ASSERT_TRUE(opened) << "the menu window never showed after the click\n" << AppProcess::logText();
    const int middle = std::min(centre.x(), 1920 - 8 - (shown->width + 1) / 2);
    EXPECT_NEAR(shown->x + shown->width / 2, middle, 3) << shown->x << "+" << shown->width << " for the glyph at " << centre.x();
    EXPECT_GE(shown->y, 32) << "under the bar";
    EXPECT_LT(shown->y, 60) << "the panel hangs from the bar, not the middle of the screen";
    const QPoint inside(shown->x + shown->width / 2, shown->y + 60);
    ASSERT_TRUE(test::eventually([&] {
        const auto panel = screenshot(*screen, seen);
        if (panel) panel->save(QString::fromStdString(shots + "-panel.png"));
        return panel && QColor(panel->pixel(inside)) != QColor(after->pixel(inside));
    })) << "the panel is not on the screen";

    // Closed by Escape, then every single click on the glyph opens or closes it again, however
    // many come (the tray sends Activate on a single click only to an item that never answered it
    // well).
    ASSERT_TRUE(screen->keycode(escape, true) && screen->keycode(escape, false));
    ASSERT_TRUE(test::eventually([&] { return !menuWindow(*desk); })) << "Escape did not close the panel";
    int toggled = 0;
    for (int click = 0; click < 10; ++click) {
        const bool opens = click % 2 == 0;
        ASSERT_TRUE(screen->pointerButton(0x110, true) && screen->pointerButton(0x110, false));
        if (!test::eventually([&] { return menuWindow(*desk).has_value() == opens; }, 5)) break;
        ++toggled;
    }
    std::printf("gnome-shell %s bar: %d of 10 single clicks after the first toggled the panel\n", shade.c_str(), toggled);
    EXPECT_EQ(toggled, 10) << AppProcess::logText();

    // A click on the desktop closes it, and the next click on the glyph opens it again.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(screen->pointerMotion(centre.x(), centre.y()));
        ASSERT_TRUE(screen->pointerButton(0x110, true) && screen->pointerButton(0x110, false));
        ASSERT_TRUE(test::eventually([&] { return menuWindow(*desk).has_value(); })) << AppProcess::logText();
        // The shell tells the app of no click on the desktop: the clear window the app lays under its
        // panel takes it, and a loaded shell may put that up a moment after the panel.
        ASSERT_TRUE(test::eventually([&] { return shownWindow(*desk, "^Tandril click catcher$").has_value(); }))
            << "no window takes the desktop's clicks\n" << AppProcess::logText();
        const auto open = screenshot(*screen, seen);
        if (open && round == 0) open->save(QString::fromStdString(shots + "-before-desktop-click.png"));
        // The shell shows a new window, and hands it the pointer, only once it has drawn: the click
        // goes once the pointer is over the catcher as the desktop's X server has it. Each round
        // clicks a place of its own, so that the last round's place, which the X server keeps while
        // the pointer is on the shell's bar, is not taken for the new one.
        const QPoint desktop(700 + 40 * round, 800);
        ASSERT_TRUE(screen->pointerMotion(desktop.x(), desktop.y()));
        EXPECT_TRUE(test::eventually([&] { return pointerOverCatcher(*desk, desktop); }))
            << "the pointer never came over the click catcher";
        ASSERT_TRUE(screen->pointerButton(0x110, true) && screen->pointerButton(0x110, false));
        EXPECT_TRUE(test::eventually([&] { return !menuWindow(*desk); }, 5)) << "a click on the desktop left the panel open\n"
                                                                              << AppProcess::logText();
    }

    EXPECT_TRUE(app->terminate());
}

INSTANTIATE_TEST_SUITE_P(DarkAndLight, GnomeShellBar, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Light" : "Dark"; });

}  // namespace
}  // namespace tandril
