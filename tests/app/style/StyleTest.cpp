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

// The tray's square picture: without the microphone it is the plain template image; with it, the
// glyph shrinks towards the top left and the microphone mark takes the bottom right corner of the
// same square, all of it black for the desktop to tint.
TEST(PellionGlyph, TrayImages) {
    test::ensureOffscreenApp();
    const TemplateImage plain = PellionGlyph::templateImage(18);
    const TemplateImage tray = PellionGlyph::trayImage(18, false);
    EXPECT_EQ(tray.points, plain.points);
    EXPECT_EQ(tray.image, plain.image);
    EXPECT_EQ(PellionGlyph::outline(false), PellionGlyph::outline());

    const TemplateImage mic = PellionGlyph::trayImage(18, true);
    EXPECT_EQ(mic.points, QSizeF(18, 18));
    EXPECT_TRUE(mic.isTemplate);
    ASSERT_EQ(mic.image.size(), plain.image.size());
    // The glyph and the mark on the 24-unit grid.
    const QPainterPath with = PellionGlyph::outline(true);
    struct Probe {
        const char* what;
        QPointF at;
        bool inked;
    };
    for (const Probe& p : {
             Probe{"the shrunk phone's top", {3, 7}, true},
             Probe{"the shrunk screen", {6, 4.5}, true},
             Probe{"the shrunk screen beside the mark's gap", {12, 11.25}, true},
             Probe{"the gap cut round the mark", {13.5, 11.25}, false},
             Probe{"the mark's microphone", {17, 11.25}, true},
             Probe{"the left of the stand's base", {14.25, 22}, true},
             Probe{"the right of the stand's base", {18.75, 22}, true},
             Probe{"the stand", {16.5, 20.75}, true},
             Probe{"where the full-size screen's corner was", {20, 6}, false},
             Probe{"where the full-size phone's foot was", {7.5, 16.5}, false},
         })
        EXPECT_EQ(with.contains(p.at), p.inked) << p.what;
    const QRectF bounds = with.boundingRect();
    EXPECT_TRUE(QRectF(0, 0, 24, 24).contains(bounds)) << "the mark leaves the square";
    // The tray image is that outline filled into its square, in black for the desktop to tint.
    QImage expected(mic.image.size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::transparent);
    {
        QPainter painter(&expected);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(mic.image.width() / 24.0, mic.image.height() / 24.0);
        painter.fillPath(with, Qt::black);
    }
    EXPECT_EQ(mic.image.convertToFormat(QImage::Format_ARGB32_Premultiplied), expected);
}

}  // namespace
}  // namespace tandril
