#include "app/style/AppSymbols.h"
#include "app/style/PellionGlyph.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>

#include "support/widgets/OffscreenApp.h"

#include <gtest/gtest.h>

namespace tandril {
namespace {

using lumo::LumoSymbolName;


TEST(AppSymbols, TableAndFallback) {
    EXPECT_EQ(lumoSymbolForSFName().size(), 50u);
    struct Case {
        const char* name;
        LumoSymbolName glyph;
    };
    for (const Case& c : {Case{"video", LumoSymbolName::objectCamera}, Case{"camera", LumoSymbolName::objectCamera},
                          Case{"web.camera", LumoSymbolName::objectCamera}, Case{"network", lumoSymbol("wifi")},
                          Case{"cable.connector", LumoSymbolName::objectUsb}, Case{"person.crop.circle", LumoSymbolName::personUser},
                          Case{"exclamationmark.triangle.fill", LumoSymbolName::statusWarning},
                          // Not in the table: exact and case-sensitive.
                          Case{"bell.fill", LumoSymbolName::statusInfoCircle}, Case{"", LumoSymbolName::statusInfoCircle},
                          Case{"Bell", LumoSymbolName::statusInfoCircle}, Case{"bell ", LumoSymbolName::statusInfoCircle}})
        EXPECT_EQ(lumoSymbol(c.name), c.glyph) << c.name;
    EXPECT_EQ(lumoSymbol("wifi"), LumoSymbolName::statusWifi);
}

TEST(AppSymbols, IconDefaultsAndPlainLabel) {
    test::ensureOffscreenApp();
    AppIcon bell("bell");
    EXPECT_EQ(bell.name(), LumoSymbolName::objectBell);
    EXPECT_DOUBLE_EQ(bell.size(), 15.0);
    EXPECT_DOUBLE_EQ(bell.weight(), 1.75);
    AppLabel label("<b>Pixel</b> %1", "folder");
    EXPECT_EQ(label.title()->textFormat(), Qt::PlainText);
    EXPECT_EQ(label.title()->text(), "<b>Pixel</b> %1");
    EXPECT_EQ(label.icon()->name(), LumoSymbolName::objectFolder);
}

// The glyph drawn at `side` pixels; alpha at a point of the 24-unit grid.
struct GlyphImage {
    QImage image;
    double side;
    int alpha(double x, double y) const { return qAlpha(image.pixel(int(x * side / 24), int(y * side / 24))); }
};

GlyphImage drawn(double side, QColor under = Qt::transparent) {
    const int pixels = static_cast<int>(side);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(under);
    QPainter painter(&image);
    PellionGlyph::paint(painter, QPointF(0, 0), side, Qt::black);
    painter.end();
    return {image, side};
}

TEST(PellionGlyph, NotchAndGapAreTransparentAtEveryScale) {
    test::ensureOffscreenApp();
    for (double side : {48.0, 96.0}) {
        const GlyphImage g = drawn(side);
        EXPECT_EQ(g.alpha(15, 10), 255) << side;    // inside the screen
        EXPECT_EQ(g.alpha(21.9, 8.7), 0) << side;   // the notch bites the right edge
        EXPECT_EQ(g.alpha(21.9, 15.5), 255) << side;  // below the notch the edge is whole
        EXPECT_EQ(g.alpha(5.5, 14), 255) << side;   // the phone
        EXPECT_EQ(g.alpha(9.85, 12), 0) << side;    // the gap between phone and screen
        EXPECT_EQ(g.alpha(11.5, 12), 255) << side;  // the screen beyond the gap
        EXPECT_EQ(g.alpha(2, 2), 0) << side;        // outside everything
    }
    // The notch and gap erase only the glyph: what lies under it shows through.
    const GlyphImage over = drawn(48, Qt::white);
    EXPECT_EQ(over.image.pixelColor(int(9.85 * 2), 24), QColor(Qt::white));
    EXPECT_EQ(over.image.pixelColor(int(21.9 * 2), int(8.7 * 2)), QColor(Qt::white));
}

TEST(PellionGlyph, TemplateImages) {
    test::ensureOffscreenApp();
    const TemplateImage plain = PellionGlyph::templateImage();
    EXPECT_EQ(plain.points, QSizeF(18, 18));
    EXPECT_TRUE(plain.isTemplate);
    EXPECT_EQ(plain.image.width(), int(18 * plain.scale));
    const TemplateImage same = PellionGlyph::templateImage(18, false);
    EXPECT_EQ(same.image, plain.image);

    const TemplateImage mic = PellionGlyph::templateImage(18, true);
    EXPECT_DOUBLE_EQ(mic.points.width(), 34.4);
    EXPECT_DOUBLE_EQ(mic.points.height(), 18);
    EXPECT_TRUE(mic.isTemplate);
    // The microphone mark is inked to the right of the glyph and the glyph's part is unchanged.
    int micInk = 0;
    for (int y = 0; y < mic.image.height(); ++y)
        for (int x = int(20 * mic.scale); x < mic.image.width(); ++x) micInk += qAlpha(mic.image.pixel(x, y)) > 128;
    EXPECT_GT(micInk, 10);
    EXPECT_EQ(mic.image.copy(0, 0, plain.image.width(), plain.image.height()), plain.image);
    // Everything is black: the desktop tints it.
    for (int y = 0; y < mic.image.height(); ++y)
        for (int x = 0; x < mic.image.width(); ++x) {
            if (qAlpha(mic.image.pixel(x, y)) > 0) {
                ASSERT_EQ(qRed(mic.image.pixel(x, y)), 0);
            }
        }
    const QImage light = plain.tinted(QColor(0xf2, 0xf2, 0xf2));
    EXPECT_EQ(qAlpha(light.pixel(int(15 * plain.scale * 18 / 24), int(10 * plain.scale * 18 / 24))), 255);
    EXPECT_EQ(qRed(light.pixel(int(15 * plain.scale * 18 / 24), int(10 * plain.scale * 18 / 24))), 0xf2);
}

}  // namespace
}  // namespace tandril
