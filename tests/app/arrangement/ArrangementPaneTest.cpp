// The Arrangement page over the real arrangement store (in memory) and a twin of the displays:
// the canvas's mapping and marks, the device list, dragging a device to a new place and removing one.
#include "app/arrangement/ArrangementMapping.h"
#include "app/arrangement/ArrangementPane.h"
#include "app/settings/SettingsBlocks.h"
#include "lumo-kit/containers/LumoListRow.h"

#include "lumo-kit/motion/LumoAnimator.h"
#include "lumo-kit/motion/LumoRecipe.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/display/MemoryDisplaySystem.h"
#include "support/Wait.h"
#include "support/widgets/OffscreenApp.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QTest>

#include <gtest/gtest.h>

#include "support/FullDiskDefaults.h"

#include <mutex>
#include <thread>

namespace tandril {
namespace {

using Arr = DisplayArrangement;
using Rect = Arr::Rect;

TEST(ArrangementMapping, FitsAndCentresEverything) {
    const std::vector<Arr::Screen> one{{"S1", 1, {0, 0, 1920, 1080}, true}};
    const auto m = ArrangementMapping::fit(one, {}, 600, 380);
    EXPECT_EQ(m.world, (Rect{-64, -64, 2048, 1208}));
    EXPECT_DOUBLE_EQ(m.scale, 0.29296875);
    EXPECT_DOUBLE_EQ(m.ox, 0);
    EXPECT_DOUBLE_EQ(m.oy, 13.046875);
    const Rect mapped = m.map({0, 0, 1920, 1080});
    EXPECT_DOUBLE_EQ(mapped.x, 18.75);
    EXPECT_DOUBLE_EQ(mapped.y, 31.796875);
    EXPECT_DOUBLE_EQ(mapped.width, 562.5);
    EXPECT_DOUBLE_EQ(mapped.height, 316.40625);
    const auto none = ArrangementMapping::fit({}, {}, 600, 380);
    EXPECT_TRUE(none.empty);
    EXPECT_EQ(none.scale, 1);
    // A device above and left of the screen stretches the world up and left to take it in.
    EXPECT_EQ(ArrangementMapping::fit(one, {{"a", {-400, -900, 400, 800}}}, 600, 380).world, (Rect{-464, -964, 2448, 2108}));

    // A device against the screen's right edge is marked once; two devices side by side once more.
    const auto marks = ArrangementMapping::edgeMarks({{"a", {1920, 100, 400, 800}}, {"b", {2320, 100, 400, 800}}}, one);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_DOUBLE_EQ(marks[0].x, 1920);
    EXPECT_DOUBLE_EQ(marks[1].x, 2320);
    EXPECT_EQ(ArrangementPane::sizeText({1170.6, 2532}), QString("1170 \u00d7 2532"));
}

struct Pane : ::testing::Test {
    std::shared_ptr<MemoryDefaultsStore> memory = std::make_shared<MemoryDefaultsStore>();
    std::shared_ptr<UserDefaults> standard = std::make_shared<UserDefaults>("app", memory);
    std::shared_ptr<UserDefaults> store = std::make_shared<UserDefaults>(Arr::suite(), memory);
    display::MemoryDisplaySystem system;

    void SetUp() override {
        test::ensureOffscreenApp();
        display::MemoryDisplaySystem::Display d;
        d.id = 1;
        d.uuid = "S1";
        d.bounds = {0, 0, 1920, 1080};
        system.displays.push_back(d);
        system.main = 1;
    }
    // The page's services over this fixture's displays and defaults, with no desktop that places
    // displays itself.
    ArrangementPane::Services plainServices() {
        return {standard, store, std::shared_ptr<display::DisplaySystem>(std::shared_ptr<void>(), &system),
                [](std::uint32_t) { return std::optional<QString>(); }, {}, {}};
    }
    // The device's display, 1280 x 800 right of the main screen, and its remembered size.
    void addDevicesDisplay() {
        display::MemoryDisplaySystem::Display tablet;
        tablet.id = 2;
        tablet.uuid = "S2";
        tablet.bounds = {1920, 0, 1280, 800};
        system.displays.push_back(tablet);
        Arr::rememberSize({1280, 800}, "ab12", "Pixel 8", *standard);
    }
    std::unique_ptr<ArrangementPane> make() {
        auto pane = std::make_unique<ArrangementPane>(plainServices());
        pane->resize(860, 700);
        pane->show();
        QApplication::processEvents();
        return pane;
    }
};

TEST_F(Pane, ListsRememberedDevicesAndRemovesThem) {
    auto pane = make();
    ASSERT_EQ(pane->rows().size(), 1u);
    EXPECT_EQ(pane->rows()[0].first, "No Android Devices Yet");
    EXPECT_EQ(pane->screenName(1), "Display");

    Arr::rememberSize({1170.6, 2532}, "ab12", "Pixel", *standard);
    pane->reload();
    ASSERT_EQ(pane->rows().size(), 1u);
    EXPECT_EQ(pane->rows()[0], std::make_pair(QString("Pixel"), QString("1170 \u00d7 2532")));
    // The row on screen is the one listed: the name over the stored size, and its button.
    std::vector<std::string> shown;
    for (auto* o : pane->findChildren<QObject*>())
        if (auto* row = dynamic_cast<SettingsRow*>(o); row && row->listRow()->text() == "Pixel")
            shown.push_back(row->listRow()->accessibleName().toStdString());
    EXPECT_EQ(shown, std::vector<std::string>{"Pixel, 1170 \u00d7 2532, Remove Pixel from Arrangement"});
    QWidget* remove = pane->removeButton("ab12");
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->accessibleName(), "Remove Pixel from Arrangement");
    EXPECT_TRUE(pane->canvas()->tileRect("ab12"));
    QAccessibleInterface* canvas = QAccessible::queryAccessibleInterface(pane->canvas());
    ASSERT_EQ(canvas->childCount(), 2);
    EXPECT_EQ(canvas->child(0)->text(QAccessible::Name), "Display, 1920 by 1080");
    EXPECT_EQ(canvas->child(1)->text(QAccessible::Name), "Pixel, 1170 by 2532");

    static_cast<QAbstractButton*>(remove)->click();
    EXPECT_TRUE(pane->devices().empty());
    EXPECT_EQ(pane->rows()[0].first, "No Android Devices Yet");
    EXPECT_FALSE(pane->canvas()->tileRect("ab12"));
}

TEST_F(Pane, DraggingADeviceSavesItsNewPlace) {
    Arr::rememberSize({400, 800}, "ab12", "Pixel", *standard);
    auto pane = make();
    auto* canvas = pane->canvas();
    const auto before = canvas->tileRect("ab12");
    ASSERT_TRUE(before);
    const double s = canvas->mapping().scale;

    // Under ten points nothing starts and nothing is saved.
    const QPoint start = before->center().toPoint();
    QTest::mousePress(canvas, Qt::LeftButton, {}, start);
    QTest::mouseMove(canvas, start + QPoint(5, 0));
    EXPECT_FALSE(pane->drag());
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, start + QPoint(5, 0));
    EXPECT_FALSE(pane->record("ab12"));

    // Dragged under the screen's bottom edge: the device now hangs there, on the screen.
    const auto screen = canvas->mapping().map({0, 0, 1920, 1080});
    const QPoint target(int(screen.x + screen.width / 2), int(screen.y + screen.height + 800 * s / 2));
    QTest::mousePress(canvas, Qt::LeftButton, {}, start);
    QTest::mouseMove(canvas, start + QPoint(6, 8));  // ten points exactly start it
    ASSERT_TRUE(pane->drag());
    EXPECT_EQ(pane->drag()->id, "ab12");
    QTest::mouseMove(canvas, target);
    // A reload during the drag leaves the lists alone; the marks of the moving tile are gone.
    EXPECT_TRUE(canvas->marks().empty());
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, target);
    EXPECT_FALSE(pane->drag());
    const auto saved = pane->record("ab12");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->anchor, "S1");
    EXPECT_EQ(saved->edge, Arr::Edge::bottom);
    const auto after = canvas->tileRect("ab12");
    ASSERT_TRUE(after);
    const auto refit = canvas->mapping().map({0, 0, 1920, 1080});  // the picture fits itself again
    EXPECT_GT(after->top(), refit.y + refit.height - 1);
    EXPECT_FALSE(canvas->marks().empty());  // it touches the screen's bottom edge
}

// A place the disk refuses is not taken: the person is told once, nothing is stored, and the tile
// goes back to where it was; a place saved before stays.
TEST_F(Pane, ADropTheDiskRefusesKeepsTheStoredPlace) {
    test::FullDiskDefaults full;
    TANDRIL_NEEDS_SMALL_DISK(full);
    store = full.defaults;
    Arr::rememberSize({400, 800}, "ab12", "Pixel", *standard);
    // A drag by the tile's middle to a point given in the screen's own coordinates.
    const auto drag = [](ArrangementCanvas* canvas, QPointF to) {
        const QPoint from = canvas->tileRect("ab12")->center().toPoint();
        const auto target = canvas->mapping().map({to.x(), to.y(), 0, 0});
        QTest::mousePress(canvas, Qt::LeftButton, {}, from);
        QTest::mouseMove(canvas, from + QPoint(0, 20));
        QTest::mouseMove(canvas, QPoint(int(target.x), int(target.y)));
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(int(target.x), int(target.y)));
    };
    {
        // Below the screen, stored while the disk has room.
        auto pane = make();
        drag(pane->canvas(), {960, 1080 + 400});
        const auto below = pane->record("ab12");
        ASSERT_TRUE(below);
        ASSERT_EQ(below->edge, Arr::Edge::bottom);
        EXPECT_TRUE(full.told.empty());
    }
    auto pane = make();
    ASSERT_TRUE(full.fill());
    drag(pane->canvas(), {1920 + 200, 540});
    EXPECT_TRUE(full.toldOnce());
    const auto kept = pane->record("ab12");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->edge, Arr::Edge::bottom);
}

// A removal the disk refuses leaves the device listed, as the next opening lists it, and says so.
TEST_F(Pane, ARemovalTheDiskRefusesKeepsTheDeviceAndSaysSo) {
    test::FullDiskDefaults full;
    TANDRIL_NEEDS_SMALL_DISK(full);
    standard = full.defaults;
    store = std::make_shared<UserDefaults>(Arr::suite(), full.store);
    Arr::rememberSize({400, 800}, "ab12", "Pixel", *standard);
    ASSERT_TRUE(Arr::save({"S1", Arr::Edge::bottom, 0.5}, "ab12", store.get()));
    auto pane = make();
    ASSERT_TRUE(full.fill());
    static_cast<QAbstractButton*>(pane->removeButton("ab12"))->click();
    EXPECT_TRUE(full.toldOnce());
    const auto shown = pane->rows();
    EXPECT_EQ(shown, make()->rows());
    EXPECT_EQ(shown.front().first, "Pixel");
    EXPECT_TRUE(pane->record("ab12"));
}

// The drop motion: on release the tile is drawn where it was let go and glides to its saved place,
// and once the motion has run it rests there; a removed device's tile goes the same way.
TEST_F(Pane, ADroppedTileGlidesFromWhereItWasLetGoToItsSavedPlace) {
    ManualClock clock;
    lumo::LumoFrameClock::shared().setClock(&clock);
    const std::shared_ptr<void> systemClockAgain(nullptr, [](void*) { lumo::LumoFrameClock::shared().setClock(nullptr); });
    Arr::rememberSize({400, 800}, "ab12", "Pixel", *standard);
    auto pane = make();
    auto* canvas = pane->canvas();
    const auto before = canvas->tileRect("ab12");
    ASSERT_TRUE(before);
    EXPECT_FALSE(canvas->gliding());
    const double s = canvas->mapping().scale;
    const QPoint start = before->center().toPoint();
    const auto screen = canvas->mapping().map({0, 0, 1920, 1080});
    // Let go a little off the screen's bottom edge: the saved place snaps onto it.
    const QPoint target(int(screen.x + screen.width / 2), int(screen.y + screen.height + 800 * s / 2 + 6));
    QTest::mousePress(canvas, Qt::LeftButton, {}, start);
    QTest::mouseMove(canvas, start + QPoint(0, 20));
    QTest::mouseMove(canvas, target);
    // While dragged the tile follows the pointer at once.
    const auto held = canvas->drawnRect("ab12");
    ASSERT_TRUE(held);
    EXPECT_NEAR(held->center().x(), target.x(), 1);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, target);
    ASSERT_TRUE(pane->record("ab12"));

    const auto rest = canvas->tileRect("ab12");
    ASSERT_TRUE(rest);
    const auto letGo = canvas->drawnRect("ab12");
    ASSERT_TRUE(letGo);
    EXPECT_TRUE(canvas->gliding());
    EXPECT_NEAR(letGo->x(), held->x(), 0.5);
    EXPECT_NEAR(letGo->y(), held->y(), 0.5);
    EXPECT_GT(std::hypot(letGo->x() - rest->x(), letGo->y() - rest->y()), 2) << "nothing to glide";
    clock.advance(0.05);
    const auto midway = canvas->drawnRect("ab12");
    ASSERT_TRUE(midway);
    EXPECT_GT(std::hypot(midway->x() - letGo->x(), midway->y() - letGo->y()), 0.5) << "the tile did not move";
    EXPECT_GT(std::hypot(midway->x() - rest->x(), midway->y() - rest->y()), 0.5) << "the tile jumped";
    clock.advance(5);
    EXPECT_FALSE(canvas->gliding());
    EXPECT_EQ(canvas->drawnRect("ab12"), rest);
    EXPECT_EQ(canvas->tileRect("ab12"), rest);
    EXPECT_FALSE(canvas->marks().empty());

    // Removed: the tile leaves with the same motion and then is gone.
    pane->remove("ab12");
    EXPECT_FALSE(canvas->drawnRect("ab12"));
    EXPECT_TRUE(canvas->gliding());
    clock.advance(5);
    EXPECT_FALSE(canvas->gliding());
}

// Where the desktop places every display (GNOME on Wayland), the device's display is one of its
// screens: shown once, where the desktop put it, named after the device, with nothing to drag and
// the page saying where it is moved instead.
TEST_F(Pane, WhereTheDesktopPlacesTheDisplaysTheDevicesIsShownOnceWhereItIs) {
    addDevicesDisplay();
    int asked = 0;
    ArrangementPane::Services services = plainServices();
    services.compositorDisplays = [&asked](std::function<void(std::vector<Rect>)> done) {
        ++asked;
        // As the bus answers: on a thread of its own.
        std::thread([done = std::move(done)] { done({{1920, 0, 1280, 800}}); }).join();
    };
    // The desktop's own names for its screens, as its display settings show them.
    services.compositorNames = [](std::function<void(ArrangementPane::Services::NamedScreens)> done) {
        std::thread([done = std::move(done)] { done({{{0, 0, 1920, 1080}, "Built-in display"}, {{1920, 0, 1280, 800}, ""}}); }).join();
    };
    auto pane = std::make_unique<ArrangementPane>(services);
    pane->resize(860, 700);
    pane->show();
    ASSERT_TRUE(test::waitUntil([&] {
        QApplication::processEvents();
        return pane->screenName(2) == "Pixel 8" && pane->screenName(1) == "Built-in display";
    }, 5)) << pane->screenName(1).toStdString();
    EXPECT_GE(asked, 1);
    EXPECT_EQ(pane->screens().size(), 2u);
    EXPECT_FALSE(pane->canvas()->tileRect("ab12")) << "a second tile of the same display";
    EXPECT_TRUE(pane->canvas()->frames().empty());
    EXPECT_TRUE(pane->canvas()->marks().empty());
    EXPECT_NE(pane->explanation().indexOf("display settings"), -1) << pane->explanation().toStdString();
    EXPECT_EQ(pane->explanation().indexOf("Duzu"), -1) << pane->explanation().toStdString();
    for (const auto& [title, detail] : pane->rows()) EXPECT_EQ(detail.indexOf("Duzu"), -1) << detail.toStdString();
    ASSERT_EQ(pane->rows().size(), 1u);
    EXPECT_EQ(pane->rows()[0].first, "Pixel 8") << "still listed, to be removed";

    // A drag over the device's screen moves nothing and saves nothing.
    const auto mapping = pane->canvas()->mapping();
    const Rect shown = mapping.map({1920, 0, 1280, 800});
    const QPoint from(int(shown.x + shown.width / 2), int(shown.y + shown.height / 2));
    QTest::mousePress(pane->canvas(), Qt::LeftButton, {}, from);
    QTest::mouseMove(pane->canvas(), from + QPoint(0, 60));
    QTest::mouseRelease(pane->canvas(), Qt::LeftButton, {}, from + QPoint(0, 60));
    EXPECT_FALSE(pane->drag());
    EXPECT_FALSE(pane->record("ab12"));
    pane->grab().save(QString::fromStdString(std::string(TANDRIL_BUILD_DIR) + "/arrangement-compositor-places.png"));
}

// The desktop moves the device's display: the page follows it to where the desktop now has it,
// still the one display named after the device, with no tile of its own.
TEST_F(Pane, ADisplayTheDesktopMovesIsShownWhereItNowIs) {
    addDevicesDisplay();
    std::mutex placedLock;
    std::vector<Rect> placed{{1920, 0, 1280, 800}};
    ArrangementPane::Services services = plainServices();
    services.compositorDisplays = [&](std::function<void(std::vector<Rect>)> done) {
        std::vector<Rect> now;
        {
            const std::lock_guard<std::mutex> hold(placedLock);
            now = placed;
        }
        std::thread([done = std::move(done), now] { done(now); }).join();
    };
    auto pane = std::make_unique<ArrangementPane>(services);
    pane->resize(860, 700);
    pane->show();
    ASSERT_TRUE(test::waitUntil([&] {
        QApplication::processEvents();
        return pane->screenName(2) == "Pixel 8";
    }, 5));

    system.displays[1].bounds = {-1280, 0, 1280, 800};
    {
        const std::lock_guard<std::mutex> hold(placedLock);
        placed = {{-1280, 0, 1280, 800}};
    }
    pane->reload();
    ASSERT_TRUE(test::waitUntil([&] {
        QApplication::processEvents();
        return pane->screenName(2) == "Pixel 8";
    }, 5)) << pane->screenName(2).toStdString();
    EXPECT_FALSE(pane->canvas()->tileRect("ab12")) << "a second tile of the same display";
}

}  // namespace
}  // namespace tandril
