#include "LumoTestSupport.h"

#include "lumo-kit/motion/LumoRecipe.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/tokens/LumoMotionTokens.h"
#include "lumo-kit/tokens/LumoShadow.h"
#include "lumo-kit/tokens/LumoTextStyle.h"

#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <thread>

namespace tandril::lumo {
namespace {

TEST(LumoTokens, SpacingScaleAndPillRadiusMakesCapsules) {
    EXPECT_EQ((std::vector<double>{LumoSpace::space4, LumoSpace::space8, LumoSpace::space12, LumoSpace::space16,
                                   LumoSpace::space20, LumoSpace::space24, LumoSpace::space32, LumoSpace::space48}),
              (std::vector<double>{4, 8, 12, 16, 20, 24, 32, 48}));
    EXPECT_EQ(LumoPaint::effectiveRadius(QRectF(0, 0, 80, 24), LumoRadius::pill), 12);
    EXPECT_EQ(LumoPaint::effectiveRadius(QRectF(0, 0, 80, 44), LumoRadius::pill), 22);
    EXPECT_EQ(LumoDensity::desktopCheckboxDash, 6.5);
    EXPECT_EQ(LumoSize::glassDepthBlurFocus, 0);
    EXPECT_EQ(LumoSize::statusBarHeight, 47);
    EXPECT_EQ(LumoLayout::toolbarReserve, 96);
    EXPECT_EQ(LumoNumber::pickerDeceleration, 0.9936);
}

TEST(LumoColors, ResolveByScheme) {
    EXPECT_EQ(LumoColor::all().size(), 264u);
    const LumoRGBA keyLight{0.702, 0.6706, 1.0, 1.0}, keyDark{0.6784, 0.6392, 1.0, 1.0};
    EXPECT_EQ(LumoColor::key().value(LumoColorScheme::light), keyLight);
    EXPECT_EQ(LumoColor::key().value(LumoColorScheme::dark), keyDark);
    EXPECT_EQ(LumoColor::tone().value(LumoColorScheme::light), (LumoRGBA{1, 1, 1, 0.26}));
    EXPECT_EQ(LumoColor::tone().value(LumoColorScheme::dark), (LumoRGBA{0, 0, 0, 0.58}));
    EXPECT_EQ(LumoColor::windowClose().light, LumoColor::windowClose().dark);
    EXPECT_EQ(LumoColor::specular().light.alpha, 0);
    EXPECT_EQ(LumoColor::specular().dark.alpha, 0);
    EXPECT_EQ(LumoColor::slot1Fill().light, LumoColor::key().light);
    EXPECT_EQ(LumoColor::slot1Tint().dark, LumoColor::keyTint().dark);
    EXPECT_EQ(LumoColor::artInkTrack().light, (LumoRGBA{LumoColor::artInk().light.red, LumoColor::artInk().light.green,
                                                        LumoColor::artInk().light.blue, 0.18}));
}

TEST(LumoColors, EveryHueTrackIsThePlainHueAtItsAlpha) {
    std::map<std::string_view, const LumoColorToken*> byName;
    for (const auto& e : LumoColor::all()) byName[e.name] = &e.token();
    for (const char* hue : {"Blue", "Orange", "Teal", "Pink", "Purple", "Green", "Gold", "Violet"}) {
        const std::string plain = std::string("hue") + hue;
        const LumoColorToken& base = *byName.at(plain);
        const LumoColorToken& track = *byName.at(plain + "Track");
        LumoRGBA light = base.light, dark = base.dark;
        light.alpha = 0.18;
        dark.alpha = 0.24;
        EXPECT_EQ(track.light, light) << hue;
        EXPECT_EQ(track.dark, dark) << hue;
    }
}

// Each hue's form on artwork is opaque white or the art's own ink, the same in light and dark: white on
// the darker hues, ink on Orange, Teal and Gold.
TEST(LumoColors, EveryHueOnArtIsWhiteOrTheArtsInk) {
    std::map<std::string_view, const LumoColorToken*> byName;
    for (const auto& e : LumoColor::all()) byName[e.name] = &e.token();
    const LumoRGBA white = LumoColor::white().light, ink = LumoColor::artInk().light;
    const std::pair<const char*, LumoRGBA> hues[] = {{"Blue", white},  {"Orange", ink}, {"Teal", ink},  {"Pink", white},
                                                     {"Purple", white}, {"Green", white}, {"Gold", ink}, {"Violet", white}};
    for (const auto& [hue, expected] : hues) {
        const LumoColorToken& onArt = *byName.at(std::string("hue") + hue + "OnArt");
        EXPECT_EQ(onArt.light, expected) << hue;
        EXPECT_EQ(onArt.dark, expected) << hue;
    }
}

TEST(LumoColors, FirstReadsFromTwoThreadsShareOneToken) {
    const LumoColorToken* a = nullptr;
    const LumoColorToken* b = nullptr;
    std::thread t1([&] { a = &LumoColor::hueVioletOnArt(); });
    std::thread t2([&] { b = &LumoColor::hueVioletOnArt(); });
    t1.join();
    t2.join();
    EXPECT_EQ(a, b);
}

TEST(LumoType, LineSpacingAndVariants) {
    EXPECT_EQ(LumoType::area().lineSpacing(), 0);
    EXPECT_EQ(LumoType::label().lineSpacing(), 0);
    EXPECT_NEAR(LumoType::body().lineSpacing(), 1.995, 1e-9);
    EXPECT_NEAR(LumoType::title().lineSpacing(), 27 * 1.222 - 27 * 1.2, 1e-12);
    LumoTextStyle caption = LumoType::caption();
    caption.tabular = true;
    EXPECT_NE(caption, LumoType::caption());
    EXPECT_FALSE(LumoType::caption().tabular);
    LumoTextStyle button = LumoType::button();
    button.weight = LumoFontWeight::regular;
    EXPECT_EQ(button, LumoType::body());
    LumoTextStyle mono = LumoType::mono();
    mono.design = LumoFontDesign::standard;
    mono.tabular = false;
    EXPECT_EQ(mono, LumoType::body());
    EXPECT_EQ(LumoType::title().size, 27);
    EXPECT_EQ(LumoType::title().tracking, -0.54);
}

TEST(LumoShadows, ReachCoversBothAppearances) {
    struct Case {
        const char* name;
        LumoShadow shadow;
        LumoEdgeInsets reach;
    };
    const Case cases[] = {
        {"none", LumoShadow::none(), {0, 0, 0, 0}},        {"card", LumoShadow::card(), {22, 30, 38, 30}},
        {"float", LumoShadow::float_(), {36, 48, 60, 48}}, {"hairline", LumoShadow::hairline(), {0, 0, 1, 0}},
        {"character", LumoShadow::character(), {3, 3, 4, 3}}, {"notify", LumoShadow::notify(), {48, 72, 96, 72}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.shadow.reach(), c.reach) << c.name;
    EXPECT_TRUE(LumoShadow::raised().dark.empty());
    EXPECT_EQ(LumoShadow::float_(), LumoShadow::sheet());
    EXPECT_EQ(LumoShadow::phone().light, LumoShadow::phone().dark);
}

// The recipes carry their own numbers; each spring they name must be the spring token of that name
// (response 2π/√stiffness to four decimals, damping fraction = damping ratio) and its paired
// duration the phase's settle time.
TEST(LumoMotionTokens, RecipeSpringsAgreeWithSpringTokens) {
    std::map<std::string, const LumoMotion::SpringPair*> byKey;
    for (const auto& pair : LumoMotion::springPairs()) {
        std::string key;
        for (char c : pair.name) {
            if (std::isupper(static_cast<unsigned char>(c))) {
                key += '-';
                key += char(std::tolower(static_cast<unsigned char>(c)));
            } else {
                key += c;
            }
        }
        byKey[key] = &pair;
    }
    EXPECT_EQ(byKey.size(), 20u);
    int checked = 0;
    for (const LumoMotionPhase& phase : LumoRecipe::all()) {
        if (!phase.curve.isSpring()) continue;
        ASSERT_EQ(phase.tokens.size(), 1u) << phase.recipe << "." << phase.name;
        auto it = byKey.find(phase.tokens[0]);
        ASSERT_NE(it, byKey.end()) << phase.tokens[0];
        const LumoSpring& spring = it->second->spring();
        const double response = std::round(2 * M_PI / std::sqrt(phase.curve.stiffness()) * 10000) / 10000;
        EXPECT_NEAR(spring.response, response, 1e-9) << phase.tokens[0];
        EXPECT_EQ(spring.dampingFraction, phase.curve.dampingRatio()) << phase.tokens[0];
        EXPECT_EQ(it->second->duration, phase.curve.settle()) << phase.tokens[0];
        ++checked;
    }
    EXPECT_GT(checked, 80);
    EXPECT_EQ(&LumoMotion::springPush(), &LumoMotion::springPush());
    EXPECT_EQ(LumoMotion::durListStagger, 0);
}

}  // namespace
}  // namespace tandril::lumo

namespace tandril::lumo {
namespace {

// Draws a card's shadow under a 100 × 40 rounded rectangle placed at (60, 60) of a white image
// 220 × 200 points large, of `ratio` pixels to the point.
QImage shadowImage(LumoColorScheme scheme, int ratio = 1) {
    QImage image(QSize(220, 200) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    QPainter p(&image);
    LumoPaint::shadow(p, QRectF(60, 60, 100, 40), 18, LumoShadow::card(), scheme);
    return image;
}

TEST(LumoShadowPainting, StaysInsideItsReachAndFollowsTheScheme) {
    test::ensureApp();
    const int before = LumoPaint::shadowCacheSize();
    const QImage lightImage = shadowImage(LumoColorScheme::light);
    const int after = LumoPaint::shadowCacheSize();
    shadowImage(LumoColorScheme::light);
    EXPECT_EQ(LumoPaint::shadowCacheSize(), after) << "a second paint reuses the cached layers";
    EXPECT_GT(after, before);
    const LumoEdgeInsets reach = LumoShadow::card().reach();
    const QRect room = QRect(60, 60, 100, 40).adjusted(-int(reach.leading), -int(reach.top), int(reach.trailing),
                                                      int(reach.bottom));
    const QImage darkImage = shadowImage(LumoColorScheme::dark);
    for (const QImage* image : {&lightImage, &darkImage}) {
        for (int y = 0; y < image->height(); ++y) {
            for (int x = 0; x < image->width(); ++x) {
                if (!room.contains(x, y)) {
                    ASSERT_EQ(image->pixelColor(x, y), QColor(Qt::white)) << x << "," << y;
                }
            }
        }
    }
    // Below the shape the dark layers (black 0.24, radius 10, y 8) are much darker than the light ones.
    EXPECT_LT(darkImage.pixelColor(110, 104).lightness(), lightImage.pixelColor(110, 104).lightness() - 20);
    EXPECT_LT(lightImage.pixelColor(110, 102).lightness(), 255);

    // At two pixels to the point the shadow keeps its reach in points, and is as dark below the shape.
    const QImage sharp = shadowImage(LumoColorScheme::dark, 2);
    for (int y = 0; y < sharp.height(); ++y) {
        for (int x = 0; x < sharp.width(); ++x) {
            if (!room.contains(x / 2, y / 2)) {
                ASSERT_EQ(sharp.pixelColor(x, y), QColor(Qt::white)) << x << "," << y;
            }
        }
    }
    EXPECT_NEAR(sharp.pixelColor(220, 208).lightness(), darkImage.pixelColor(110, 104).lightness(), 12);
}


// A page-tall box's shadow, drawn from a short box's with its middle repeated, is the one the whole
// box's blur gives (drawn through a transform that is no plain translation, the whole box is blurred).
TEST(LumoShadowPainting, ALongBoxShadowIsTheWholeBlur) {
    test::ensureApp();
    // A side of a fraction of a pixel is blurred whole too: its repeated pixels would not line up.
    for (const QSizeF size : {QSizeF(120, 900), QSizeF(900, 90), QSizeF(700, 800), QSizeF(120, 900.5), QSizeF(900.5, 90)}) {
        auto draw = [&](bool whole) {
            QImage image(int(size.width()) + 160, int(size.height()) + 160, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter p(&image);
            if (whole) p.scale(1.0 + 1e-9, 1.0 + 1e-9);
            LumoPaint::shadow(p, QRectF(QPointF(70, 60), size), 18, LumoShadow::card(), LumoColorScheme::dark);
            return image;
        };
        const QImage sliced = draw(false), reference = draw(true);
        int worst = 0;
        for (int y = 0; y < sliced.height(); ++y)
            for (int x = 0; x < sliced.width(); ++x) {
                const QColor a = sliced.pixelColor(x, y), b = reference.pixelColor(x, y);
                worst = std::max({worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                  std::abs(a.blue() - b.blue())});
            }
        EXPECT_EQ(worst, 0) << size.width() << "x" << size.height();
        EXPECT_LT(reference.pixelColor(70 + int(size.width()) / 2, 60 + int(size.height()) + 6).lightness(), 250);
    }
}

}  // namespace
}  // namespace tandril::lumo
