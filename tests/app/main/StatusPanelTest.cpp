// Where the device panel goes, as a rule and as a person sees it on a real X server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/views/StatusPanelGeometry.h"
#include "platform/common/Identifiers.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "support/TempHome.h"
#include "support/app/AppProcess.h"
#include "support/app/VirtualDisplay.h"
#include "support/link/DeviceControlChannel.h"
#include "support/link/TrustedPhone.h"
#include "trusted-store/ProtectedConnectionStore.h"

namespace tandril {
namespace {

using StatusPanelGeometry::frame;

TEST(StatusPanelGeometry, HangsUnderTheBarCentredAndInsideTheArea) {
    const QRect screen(0, 0, 1280, 800);
    const QRect area(0, 28, 1280, 772);  // a panel bar of 28 at the top
    const QSize panel(320, 200);
    struct Case {
        QRect item;
        int barBottom;
        std::optional<QRect> available;
        QRect expected;
    };
    for (const auto& c : std::vector<Case>{
             // centred under the item, 6 under the bar's bottom edge
             {{600, 2, 24, 24}, 28, area, {452, 34, 320, 200}},
             // near the right end: the right edge stays 8 inside
             {{1250, 2, 24, 24}, 28, area, {952, 34, 320, 200}},
             // near the left end: 8 inside
             {{2, 2, 24, 24}, 28, area, {8, 34, 320, 200}},
             // an area whose top lies below the bar: 6 under the area's top
             {{600, 2, 24, 24}, 28, QRect(0, 60, 1280, 740), {452, 66, 320, 200}},
             // a bar at the bottom: 6 above it
             {{600, 774, 24, 24}, 800, QRect(0, 0, 1280, 772), {452, 566, 320, 200}},
         }) {
        EXPECT_EQ(frame(c.item, c.barBottom, screen, c.available, panel), c.expected) << c.item.x() << "," << c.item.y();
    }
    // A panel wider than the area: the right margin wins.
    EXPECT_EQ(frame({100, 2, 24, 24}, 28, QRect(0, 0, 300, 300), QRect(0, 0, 300, 300), panel).x(), 300 - 320 - 8);
    // No screen at all: the item is the area, and the margins hold inside it.
    EXPECT_EQ(frame({100, 100, 24, 24}, 124, std::nullopt, std::nullopt, QSize(10, 10)), QRect(106, 106, 10, 10));
}

// The panel's backdrop is the window glass: one flat colour from the wallpaper theme (no compositor
// runs on this display, so it lies over the page colour), inside a 1-point rim, cut to a rounded
// shape of radius 26. Its colour is read where nothing lies on the glass: the header's top strip,
// above its buttons, half way across.
QRgb glassAt(const QImage& image, int left, int top) { return image.pixel(left + 360, top + 6); }

// The panel slides in as it fades up, and both end on one frame: once the window under `inside` is
// the panel and fully opaque, it stands where it comes to rest. (The settled trace comes at a fixed
// time after the click, which the slide outlasts on a busy machine.)
bool atRest(const test::VirtualDisplay& display, QPoint inside) {
    return test::eventually([&] {
        const auto shown = display.windowAt(inside);
        return shown && shown->title == "Tandril" && shown->opacity == 1;
    }, 10);
}

std::filesystem::path keep(const QImage& image, const std::string& name) {
    const auto folder = std::filesystem::path(TANDRIL_BUILD_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    const auto path = folder / name;
    image.save(QString::fromStdString(path.string()));
    return path;
}

TEST(StatusPanelOnX, ClickingTheStatusItemOpensThePanelUnderItAndAgainClosesIt) {
    test::TempHome home;
    test::VirtualDisplay display;
    // A tray at the right end of a top bar, so the panel must keep its 8-point margin.
    const QRect bar(display.width() - 40, 0, 40, 28);
    test::TrayHost tray(display.name(), bar, bar.height());  // the item fills the bar's height
    auto app = test::AppProcess::start({}, {{"DISPLAY", display.name()}, {"QT_QPA_PLATFORM", "xcb"}});
    ASSERT_TRUE(test::eventually([&] { return tray.docked() == 1; })) << "the status item never docked";
    ASSERT_TRUE(test::AppProcess::waitForLog("statusButtonReady"));
    const QRect icon = tray.iconRect(0);

    const int top = bar.bottom() + 1 + 6;  // 6 under the bar
    const int right = display.width() - 8;  // 8 inside the screen's right edge
    const int left = right - 720;
    const QImage before = display.screenshot();
    ASSERT_TRUE(display.click(icon.center().x(), icon.center().y()));
    ASSERT_TRUE(test::AppProcess::waitForLog("settledVisible")) << test::AppProcess::logText();
    ASSERT_TRUE(atRest(display, {left + 360, top + 6})) << "the panel never came to rest";
    QImage shot;
    QRgb glass = 0;
    // Open and still: the glass shows, and its colour has settled (the theme follows the desktop).
    ASSERT_TRUE(test::eventually([&] {
        shot = display.screenshot();
        const QRgb now = glassAt(shot, left, top);
        const bool settled = now == glass && now != before.pixel(left + 360, top + 6);
        glass = now;
        return settled;
    }, 10)) << keep(shot, "status-panel-open.png");
    keep(shot, "status-panel-open.png");
    const auto isGlass = [&](int x, int y) { return shot.pixel(x, y) == glass; };
    // Inside the rim along the right and top edges, clear of the rounded corners.
    EXPECT_TRUE(isGlass(right - 2, top + 40)) << "the panel does not reach its 8-point margin";
    EXPECT_TRUE(isGlass(right - 40, top + 2)) << "the panel does not start 6 points under the bar";
    EXPECT_FALSE(isGlass(right + 1, top + 40)) << "the panel reaches into the right margin";
    EXPECT_FALSE(isGlass(right - 40, top - 1)) << "the panel starts above its 6-point gap";
    EXPECT_TRUE(isGlass(left + 2, top + 40)) << "the panel is narrower than the device menu";
    EXPECT_FALSE(isGlass(left - 2, top + 40)) << "the panel is wider than the device menu";
    // The corners are cut round: what lay there before still shows.
    for (const QPoint corner : {QPoint(right - 1, top), QPoint(left, top)})
        EXPECT_EQ(shot.pixel(corner), before.pixel(corner)) << "a square corner at " << corner.x() << "," << corner.y();
    EXPECT_FALSE(isGlass(icon.center().x(), icon.center().y()));  // the bar stays uncovered

    ASSERT_TRUE(display.click(icon.center().x(), icon.center().y()));
    ASSERT_TRUE(test::AppProcess::waitForLog("[status-panel] closed"));
    ASSERT_TRUE(test::eventually([&] {
        shot = display.screenshot();
        return shot.pixel(right - 2, top + 40) == before.pixel(right - 2, top + 40);
    }, 10)) << keep(shot, "status-panel-closed.png");
    keep(shot, "status-panel-closed.png");
    EXPECT_TRUE(app->terminate());
}

double luminance(QRgb colour) {
    const auto linear = [](int channel) {
        const double v = channel / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(colour)) + 0.7152 * linear(qGreen(colour)) + 0.0722 * linear(qBlue(colour));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Text lies somewhere in `area`: a pixel stands out from the glass as much as large text needs.
bool inkedOn(const QImage& image, const QRect& area, QRgb glass) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (contrast(image.pixel(x, y), glass) >= 3) return true;
    return false;
}

TEST(StatusPanelOnX, TheGlyphStandsOutOnALightAndOnADarkBar) {
    for (const QRgb bar : {qRgb(0xe8, 0xe8, 0xe8), qRgb(0x30, 0x30, 0x30)}) {
        test::TempHome home;
        test::VirtualDisplay display;
        const QRect area(display.width() - 40, 0, 40, 28);
        test::TrayHost tray(display.name(), area, area.height(), bar & 0xFFFFFFu);
        auto app = test::AppProcess::start({}, {{"DISPLAY", display.name()}, {"QT_QPA_PLATFORM", "xcb"}});
        ASSERT_TRUE(test::eventually([&] { return tray.docked() == 1; })) << "the status item never docked";
        const QRect icon = tray.iconRect(0);
        const std::string name = std::string("status-item-on-") + (luminance(bar) > 0.5 ? "light" : "dark") + "-bar.png";
        // The glyph's strongest pixel against the bar: at least the contrast text needs.
        QImage shot;
        double strongest = 0;
        EXPECT_TRUE(test::eventually([&] {
            shot = display.screenshot();
            strongest = 0;
            for (int y = icon.top(); y <= icon.bottom(); ++y)
                for (int x = icon.left(); x <= icon.right(); ++x) strongest = std::max(strongest, contrast(shot.pixel(x, y), bar));
            return strongest >= 4.5;
        }, 15)) << keep(shot, name) << ": contrast " << strongest;
        EXPECT_TRUE(app->terminate());
    }
}

// The device menu's place on screen once open: 720 wide, from the top of its header to the bottom
// of its footer.
QRect menuFrame(QPoint corner) { return {corner, QSize(720, 746)}; }

// Waits until the panel shows (its glass is not the `desktop` colour that lay there before it
// opened), stands still (it slides in, and its glass follows the desktop) and `ready` holds of the
// frame; `shot` and `glass` are then that frame and its glass colour. Only the panel
// has to stand still: other windows of the app may go on moving beside it (the pairing window that
// a launch with no device known opens turns a spinner).
bool settled(test::VirtualDisplay& display, QPoint corner, QRgb desktop, QImage& shot, QRgb& glass,
             const std::function<bool(const QImage&, QRgb)>& ready, double seconds) {
    const QRect panel = menuFrame(corner);
    return test::eventually([&] {
        const QImage previous = shot.isNull() ? QImage() : shot.copy(panel);
        shot = display.screenshot();
        const QRgb now = glassAt(shot, corner.x(), corner.y());
        const bool still = now != desktop && now == glass && shot.copy(panel) == previous && ready(shot, now);
        glass = now;
        return still;
    }, seconds);
}

// A click on the docked status item, and the panel whose top-left is `corner` has come to rest open;
// `desktop` is the colour that lay where the panel's glass is sampled before it opened.
bool openMenu(test::VirtualDisplay& display, test::TrayHost& tray, QPoint corner, QRgb& desktop) {
    const QRect icon = tray.iconRect(0);
    desktop = glassAt(display.screenshot(), corner.x(), corner.y());
    return display.click(icon.center().x(), icon.center().y()) && test::AppProcess::waitForLog("settledVisible") &&
           atRest(display, corner + QPoint(360, 6));
}

TEST(DeviceMenuOnX, ALinkedPhoneIsListedAndAClickSelectsIt) {
    test::TempHome home;
    auto phone = test::trustedPhone();
    test::VirtualDisplay display;
    const QRect bar(display.width() - 40, 0, 40, 28);
    test::TrayHost tray(display.name(), bar, bar.height());
    auto app = test::AppProcess::start({}, {{"DISPLAY", display.name()}, {"QT_QPA_PLATFORM", "xcb"}});
    ASSERT_TRUE(test::eventually([&] { return tray.docked() == 1; })) << "the status item never docked";
    const auto port = app->listeningPort();
    ASSERT_TRUE(port);
    auto attempt = test::linkDevice(*port, phone, std::nullopt, 15);
    ASSERT_EQ(attempt.outcome.verdict, test::DeviceIdentityHandshake::Verdict::accepted);
    ASSERT_TRUE(test::AppProcess::waitForLog("[link] up device=" + phone.fingerprint().substr(0, 8)))
        << "the app's log:\n"
        << test::AppProcess::logText();

    const int top = bar.bottom() + 1 + 6;
    const int left = display.width() - 8 - 720;
    QRgb desktop = 0;
    ASSERT_TRUE(openMenu(display, tray, {left, top}, desktop));
    // The first row of the device list: under the 54-point header and the list's heading.
    const QPoint rowPoint(left + 8 + 125, top + 54 + 24 + 26);
    const QPoint rowEdge(left + 8 + 3, rowPoint.y());
    QImage shot;
    QRgb glass = 0;
    // Settled: the glass colour and the panel's place (it slides in) no longer change. The one phone,
    // reached over Wi-Fi with no cable in, is chosen at once.
    ASSERT_TRUE(settled(display, {left, top}, desktop, shot, glass, [&](const QImage& frame, QRgb now) {
        return frame.pixel(rowEdge) != now;
    }, 10)) << keep(shot, "device-menu-linked.png") << ": the only phone is not chosen";
    keep(shot, "device-menu-linked.png");

    // Where the menu's texts lie: the header's title, the footer's summary, the detail pane's title
    // (the phone's name; nothing where a longer title such as "Select Android USB device" goes on).
    const QRect headerTitle(left + 50, top + 14, 60, 26);
    const QRect footerSummary(left + 10, top + 716, 70, 30);
    const QRect detailTitle(left + 350, top + 64, 50, 28);
    const QRect longTitleTail(left + 420, top + 64, 120, 28);
    const auto inked = [&](const QImage& image, const QRect& area) { return inkedOn(image, area, glass); };
    // The glass settles before every label has painted its text on a busy machine: look again until
    // all three are drawn.
    ASSERT_TRUE(test::eventually([&] {
        if (inked(shot, headerTitle) && inked(shot, footerSummary) && inked(shot, detailTitle)) return true;
        shot = display.screenshot();
        return false;
    }, 10)) << keep(shot, "device-menu-linked.png");
    EXPECT_FALSE(inked(shot, longTitleTail)) << keep(shot, "device-menu-linked.png") << ": the title is not the phone's";

    // Every frame from a click on the row on shows the whole menu, and the row stays chosen.
    ASSERT_TRUE(display.click(rowPoint.x(), rowPoint.y()));
    bool whole = true;
    const Seconds until = uptimeNow() + 1.5;
    while (uptimeNow() < until) {
        shot = display.screenshot();
        EXPECT_NE(shot.pixel(rowEdge), glass) << keep(shot, "device-menu-linked-selected.png") << ": the row lost its choice";
        if (!inked(shot, headerTitle) || !inked(shot, footerSummary) || !inked(shot, detailTitle)) whole = false;
    }
    keep(shot, "device-menu-linked-selected.png");
    EXPECT_TRUE(whole) << "a frame without the header, the detail pane or the footer";
    EXPECT_TRUE(app->terminate());
}

#ifdef CABLE_AGENT_TESTBED
// A copy of the app whose cable tool is the tool's test build over two cabled phones; nothing
// plays the phones' side, so the cables stay listed and unlinked.
struct CabledApp {
    test::TempFolder bundle{"cabled-app"};
    std::filesystem::path executable = bundle / "Tandril.app/Contents/MacOS/Tandril";
    std::filesystem::path tool = bundle / "Tandril.app/Contents/Helpers/cable_agent";

    explicit CabledApp(const std::string& serials) {
        namespace fs = std::filesystem;
        const auto contents = executable.parent_path().parent_path();
        fs::create_directories(executable.parent_path());
        fs::create_directories(tool.parent_path());
        // The app finds its helpers beside its own path, so the copy is a link, not a symlink.
        std::error_code error;
        fs::create_hard_link(test::AppProcess::binary(), executable, error);
        if (error) fs::copy_file(test::AppProcess::binary(), executable);
        fs::create_directory_symlink(test::AppProcess::binary().parent_path().parent_path() / "Resources",
                                     contents / "Resources");
        std::ofstream(tool) << "#!/bin/sh\nCABLE_TESTBED_LINK= CABLE_TESTBED_SERIAL='" << serials << "' exec '"
                            << CABLE_AGENT_TESTBED << "' \"$@\"\n";
        fs::permissions(tool, fs::perms::owner_all);
    }

    // The cable ids the tool reports, ascending: the order of cables the menu lists by one name.
    std::vector<std::string> ids() const {
        std::string report;
        std::string command = "'";
        command += tool.string();
        command += "' detect";
        if (FILE* out = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) report.append(buffer, n);
            ::pclose(out);
        }
        std::vector<std::string> found;
        const auto json = nlohmann::json::parse(report, nullptr, false);
        if (json.is_object() && json.contains("devices"))
            for (const auto& device : json["devices"]) found.push_back(device.value("id", ""));
        std::sort(found.begin(), found.end());
        return found;
    }
};

TEST(DeviceMenuOnX, ACableClickedInTheListIsSelectedAndItsPageShown) {
    test::TempHome home;
    CabledApp cabled("CABLE-A,CABLE-B");
    const auto ids = cabled.ids();
    ASSERT_EQ(ids.size(), 2u);
    test::VirtualDisplay display;
    const QRect bar(display.width() - 40, 0, 40, 28);
    test::TrayHost tray(display.name(), bar, bar.height());
    auto app = test::AppProcess::start({}, {{"DISPLAY", display.name()}, {"QT_QPA_PLATFORM", "xcb"}}, cabled.executable);
    ASSERT_TRUE(test::eventually([&] { return tray.docked() == 1; })) << "the status item never docked";
    const int top = bar.bottom() + 1 + 6;
    const int left = display.width() - 8 - 720;
    QRgb desktop = 0;
    ASSERT_TRUE(openMenu(display, tray, {left, top}, desktop));
    // The device list's rows: 52 points high, 2 apart, under the header and the list's heading.
    const QPoint first(left + 8 + 125, top + 54 + 24 + 26);
    const QPoint second(first.x(), first.y() + 54);
    const auto edgeOf = [&](QPoint row) { return QPoint(left + 8 + 3, row.y()); };
    const QRect secondRow(left + 20, second.y() - 20, 220, 40);
    const QRect detailTitle(left + 350, top + 64, 190, 28);
    const auto selectedCable = [] {
        const auto stored = FileDefaultsStore().load(identifiers::appIdentifier());
        return stored.is_object() ? stored.value("selected-usb-device-id", std::string()) : std::string();
    };
    // Both cables listed, the panel still, and neither chosen: two cables leave the choice to the user.
    QImage shot;
    QRgb glass = 0;
    ASSERT_TRUE(settled(display, {left, top}, desktop, shot, glass, [&](const QImage& frame, QRgb now) {
        return inkedOn(frame, secondRow, now) && frame.pixel(edgeOf(first)) == now && frame.pixel(edgeOf(second)) == now;
    }, 20)) << keep(shot, "device-menu-cables.png") << ": two cable rows, none highlighted";
    keep(shot, "device-menu-cables.png");
    EXPECT_EQ(selectedCable(), "");
    const QImage before = shot;

    // A click on the second row: the model selects that cable and remembers it, the row is
    // highlighted alone and the detail pane turns from the choose-a-device title to its page.
    ASSERT_TRUE(display.click(second.x(), second.y()));
    ASSERT_TRUE(test::eventually([&] { return selectedCable() == ids[1]; }, 10)) << "selected: " << selectedCable();
    const auto titleChanged = [&] {
        for (int y = detailTitle.top(); y <= detailTitle.bottom(); ++y)
            for (int x = detailTitle.left(); x <= detailTitle.right(); ++x)
                if (shot.pixel(x, y) != before.pixel(x, y)) return true;
        return false;
    };
    EXPECT_TRUE(test::eventually([&] {
        // The glass is read again: it takes the wallpaper's palette, which may come after the first look.
        shot = display.screenshot();
        glass = glassAt(shot, left, top);
        return shot.pixel(edgeOf(second)) != glass && shot.pixel(edgeOf(first)) == glass && titleChanged() &&
               inkedOn(shot, detailTitle, glass);
    }, 10)) << keep(shot, "device-menu-cable-selected.png");
    keep(shot, "device-menu-cable-selected.png");
    EXPECT_TRUE(app->terminate());
}
#endif

}  // namespace
}  // namespace tandril
