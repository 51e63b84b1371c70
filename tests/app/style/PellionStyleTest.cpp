#include "app/style/PellionStyle.h"

#include "lumo-kit/wallpaper/LumoWallpaperGlass.h"
#include "lumo-kit/wallpaper/WallpaperModel.h"
#include "platform/defaults/UserDefaults.h"
#include "support/TempHome.h"
#include "support/widgets/OffscreenApp.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>

namespace tandril {
namespace {

TEST(PellionStyle, AccentAndSystemAccent) {
    test::TempHome home;
    test::ensureOffscreenApp();
    // The accent ink of each scheme, #584D99 and #C0BBFF, within a step or three of rounding.
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 4 && std::abs(a.green() - b.green()) <= 4 && std::abs(a.blue() - b.blue()) <= 4;
    };
    EXPECT_TRUE(near(PellionStyle::accent(lumo::LumoColorScheme::light), QColor(0x58, 0x4D, 0x99)));
    EXPECT_TRUE(near(PellionStyle::accent(lumo::LumoColorScheme::dark), QColor(0xC0, 0xBB, 0xFF)));

    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Highlight, QColor::fromRgbF(1.0, 0.5, 0.0));
    QApplication::setPalette(palette);
    auto defaults = UserDefaults::standard();
    defaults->remove("AppleAccentColor");
    EXPECT_FALSE(SystemAccent::hex(*defaults));  // absent: none, whatever the desktop's colour
    defaults->set("AppleAccentColor", 4);
    EXPECT_EQ(SystemAccent::hex(*defaults), "#FF8000");  // 127.5 rounds up, upper case
}

TEST(PellionStyle, OneWallpaperModelFollowingTheDesktop) {
    test::TempHome home;
    test::ensureOffscreenApp();
    auto& model = PellionStyle::wallpaper();
    EXPECT_EQ(&model, &PellionStyle::wallpaper());
    EXPECT_TRUE(model.followsDesktopChanges());
    EXPECT_TRUE(SystemAccent::following());
    SystemAccent::follow(model);  // a second call registers nothing more
    EXPECT_TRUE(SystemAccent::following());
}

TEST(PellionStyle, WithoutACompositorAFramelessWindowIsCutToTheGlassShape) {
    test::TempHome home;
    test::ensureOffscreenApp();
    lumo::LumoCompositor::setOverride(false);
    QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    panel.resize(720, 400);
    pellionWindowGlass(&panel);
    EXPECT_FALSE(panel.testAttribute(Qt::WA_TranslucentBackground));
    const auto cut = [&](QPoint p) { return !panel.mask().contains(p); };
    for (const QPoint corner : {QPoint(0, 0), QPoint(2, 2), QPoint(719, 0), QPoint(0, 399), QPoint(719, 399)})
        EXPECT_TRUE(cut(corner)) << corner.x() << "," << corner.y();
    for (const QPoint inside : {QPoint(360, 1), QPoint(1, 200), QPoint(718, 200), QPoint(13, 13), QPoint(360, 200)})
        EXPECT_FALSE(cut(inside)) << inside.x() << "," << inside.y();
    // The cut follows the window as it grows downward.
    panel.show();
    panel.resize(720, 600);
    QApplication::processEvents();
    EXPECT_FALSE(cut(QPoint(1, 450)));
    EXPECT_TRUE(cut(QPoint(0, 599)));

    // A window that can show through is clear at its corners and needs no cut; nor does one with a frame.
    lumo::LumoCompositor::setOverride(true);
    QWidget clear(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    clear.resize(300, 300);
    pellionWindowGlass(&clear);
    EXPECT_TRUE(clear.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(clear.mask().isEmpty());
    lumo::LumoCompositor::setOverride(false);
    QWidget framed;
    framed.resize(300, 300);
    pellionWindowGlass(&framed);
    EXPECT_TRUE(framed.mask().isEmpty());
    lumo::LumoCompositor::setOverride(std::nullopt);
}

}  // namespace
}  // namespace tandril
