#include "app/style/PellionStyle.h"

#include "lumo-kit/wallpaper/WallpaperModel.h"
#include "platform/defaults/UserDefaults.h"
#include "support/TempHome.h"
#include "support/widgets/OffscreenApp.h"

#include <QApplication>
#include <QPalette>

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

}  // namespace
}  // namespace tandril
