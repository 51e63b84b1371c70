// The Arrangement page in the real app on an X server whose screens can change (the dummy-driver
// Xorg, two screens side by side): a device tile dragged with the pointer under the main screen
// saves its place there, and a screen given another mode with xrandr shows its new size.
#include <gtest/gtest.h>

#include "extend/DisplayArrangement.h"
#include "platform/common/Identifiers.h"
#include "platform/defaults/UserDefaults.h"
#include "support/TempHome.h"
#include "support/XServer.h"
#include "support/app/AccessibilityBus.h"
#include "support/app/AppOnDisplay.h"
#include "support/app/AppProcess.h"
#include "support/app/VirtualDisplay.h"
#include "support/app/Xdotool.h"
#include "support/Facility.h"

namespace tandril {
namespace arrangement_app_test {

using Node = test::AccessibilityBus::Node;
using Arr = DisplayArrangement;

TEST(ArrangementInTheApp, ATileDraggedUnderTheMainScreenSavesItsPlaceAndANewModeReloadsTheScreens) {
    test::TempHome home;
    std::string whyNot;
    const auto server = test::XServer::start(test::XServer::Kind::dummy, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    // A phone whose display an earlier session remembered, not yet placed.
    UserDefaults standard(identifiers::appIdentifier(), std::make_shared<FileDefaultsStore>());
    Arr::rememberSize({400, 800}, "ab12", "Pixel", standard);

    test::AccessibilityBus a11y(server->display());
    // The bar at the main screen's top right, where the status item docks.
    const QRect bar(1920 - 40, 0, 40, 28);
    test::TrayHost tray(server->display(), bar, bar.height());
    auto environment = a11y.environment();
    environment["QT_QPA_PLATFORM"] = "xcb";
    auto app = test::AppProcess::start({}, environment);
    ASSERT_TRUE(test::eventually([&] { return tray.docked() == 1; })) << "the status item never docked";
    ASSERT_TRUE(test::AppProcess::waitForLog("statusButtonReady"));
    const test::Xdotool xdo(server->display());
    const auto shown = [&](const std::function<bool(const Node&)>& match, double seconds = 30) {
        return a11y.waitFor(app->pid(), [&](const Node& n) { return n.showing && n.extents.width() > 0 && match(n); },
                            seconds);
    };

    const auto settings = test::openMenuAndWaitFor(tray, xdo, a11y, app->pid(), [](const Node& n) {
        return n.role == "push button" && n.name.starts_with("Settings");
    });
    ASSERT_TRUE(settings);
    ASSERT_TRUE(xdo.click(settings->extents.center()));
    const auto sidebar = shown([](const Node& n) { return n.name == "Settings" && n.depth > 0; });
    ASSERT_TRUE(sidebar);
    ASSERT_TRUE(xdo.click(QPoint(sidebar->extents.center().x(), sidebar->extents.bottom() - 8)));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(xdo.key("Down"));
    ASSERT_TRUE(a11y.waitFor(app->pid(), [](const Node& n) { return n.depth == 0 && n.showing && n.name == "Arrangement"; }, 20));

    const auto mainScreen = [](const std::string& size) {
        return [size](const Node& n) { return n.name.ends_with(", " + size) && n.depth > 0; };
    };
    const auto screen = shown(mainScreen("1920 by 1080"));
    ASSERT_TRUE(screen) << "the canvas does not show the main screen";
    EXPECT_TRUE(shown(mainScreen("1280 by 720"))) << "the canvas does not show the second screen";
    const auto tile = shown([](const Node& n) { return n.name == "Pixel, 400 by 800"; });
    ASSERT_TRUE(tile) << "the remembered phone has no tile";
    EXPECT_FALSE(Arr::saved("ab12", Arr::openStore().get()));

    // Dragged under the main screen's bottom edge, as a person moves the pointer.
    const QPoint target(screen->extents.center().x(), screen->extents.bottom() + tile->extents.height() / 2 + 4);
    ASSERT_TRUE(xdo.drag(tile->extents.center(), target, 16));
    std::optional<Arr::Record> saved;
    ASSERT_TRUE(test::eventually([&] { return (saved = Arr::saved("ab12", Arr::openStore().get())).has_value(); }, 20))
        << "the drop saved no place";
    EXPECT_EQ(saved->edge, Arr::Edge::bottom);
    EXPECT_FALSE(Arr::anchoredDevice(saved->anchor)) << "anchored on a device, not the screen";
    // The tile comes to rest under the screen.
    EXPECT_TRUE(test::eventually([&] {
        const auto now = shown([](const Node& n) { return n.name == "Pixel, 400 by 800"; }, 5);
        const auto above = shown(mainScreen("1920 by 1080"), 5);
        return now && above && now->extents.top() >= above->extents.bottom() - 2 &&
               std::abs(now->extents.center().x() - above->extents.center().x()) < above->extents.width() / 2;
    }, 20)) << "the tile is not drawn under the main screen";

    // Another mode on the main screen: the page follows without being reopened, both screens now
    // drawn at 1280 by 720.
    ASSERT_EQ(server->xrandr({"--output", "DUMMY0", "--mode", "1280x720"}), 0);
    const auto sized = [&](const std::string& size) {
        int count = 0;
        for (const auto& n : a11y.snapshot(app->pid()))
            if (n.showing && n.depth > 0 && n.name.ends_with(", " + size)) ++count;
        return count;
    };
    EXPECT_TRUE(test::eventually([&] { return sized("1280 by 720") == 2 && sized("1920 by 1080") == 0; }, 20))
        << "the screens were not reloaded";
    EXPECT_TRUE(app->terminate());
}

}  // namespace arrangement_app_test
}  // namespace tandril
