#include "LumoTestSupport.h"

#include "lumo-kit/glyphs/LumoSymbol.h"

#include <QDir>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tandril::lumo {
namespace {

QImage glyphImage(LumoSymbolName name, double size, double weight, int pad = 4, QColor bg = Qt::transparent) {
    QImage image(int(size) + 2 * pad, int(size) + 2 * pad, QImage::Format_ARGB32_Premultiplied);
    image.fill(bg);
    QPainter p(&image);
    LumoSymbol::paint(p, QRectF(pad, pad, size, size), name, weight, Qt::black);
    return image;
}

double columnInk(const QImage& image, int y, int x0, int x1) {
    double sum = 0;
    for (int x = x0; x < x1; ++x) sum += qAlpha(image.pixel(x, y)) / 255.0;
    return sum;
}

TEST(LumoSymbolNames, RawValues) {
    EXPECT_EQ(LumoSymbolNames::allCases().size(), 158u);
    EXPECT_EQ(LumoSymbolNames::rawValue(LumoSymbolName::actionTrashFill), "action.trash.fill");
    EXPECT_EQ(LumoSymbolNames::rawValue(LumoSymbolName::objectQrScan), "object.qr.scan");
    EXPECT_EQ(LumoSymbolNames::rawValue(LumoSymbolName::objectSdcard), "object.sdcard");
    EXPECT_EQ(LumoSymbolNames::rawValue(LumoSymbolName::statusExclamationCircleFill), "status.exclamation.circle.fill");
    EXPECT_EQ(LumoSymbolNames::fromRaw("action.add"), LumoSymbolName::actionAdd);
    for (const char* bad : {"Action.add", "action.add ", "actionAdd", ""}) EXPECT_FALSE(LumoSymbolNames::fromRaw(bad)) << bad;
    for (LumoSymbolName n : LumoSymbolNames::allCases()) EXPECT_EQ(LumoSymbolNames::fromRaw(LumoSymbolNames::rawValue(n)), n);
}

TEST(LumoSymbolData, TableFollowsItsConventions) {
    int parts = 0;
    for (LumoSymbolName n : LumoSymbolNames::allCases()) {
        const auto list = LumoSymbolData::parts(n);
        ASSERT_FALSE(list.empty()) << LumoSymbolNames::rawValue(n);
        parts += int(list.size());
        for (const auto& part : list) {
            EXPECT_EQ((part.points.size() - 2) % 6, 0u);
            for (double v : part.points) {
                EXPECT_GE(v, 1.5);
                EXPECT_LE(v, 22.5);
                EXPECT_EQ(std::round(v * 10000) / 10000, v);
            }
        }
    }
    EXPECT_GT(parts, 158);
    for (auto n : {LumoSymbolName::audioPlay, LumoSymbolName::navBack, LumoSymbolName::statusCheck, LumoSymbolName::statusCircle}) {
        EXPECT_EQ(LumoSymbolData::parts(n).size(), 1u) << LumoSymbolNames::rawValue(n);
    }
    const auto add = LumoSymbolData::parts(LumoSymbolName::actionAdd);
    ASSERT_EQ(add.size(), 2u);
    EXPECT_EQ(add[0].points, (std::vector<double>{12, 5, 12, 9.6667, 12, 14.3333, 12, 19}));
    const auto check = LumoSymbolData::parts(LumoSymbolName::statusCheckCircleFill);
    ASSERT_EQ(check.size(), 2u);
    EXPECT_TRUE(check[0].closed && check[0].fill && check[0].ink);
    EXPECT_TRUE(check[1].knockout);
    EXPECT_EQ(check[1].knockoutWidth, 2);
    EXPECT_EQ(LumoSymbolData::parts(LumoSymbolName::navGearFill).back().knockoutWidth, 1.5);
}

TEST(LumoSymbol, PathOfAPart) {
    EXPECT_TRUE(LumoSymbol::path({{1}, true}, 1).isEmpty());
    LumoSymbolPart part{{0, 0, 1, 1, 2, 2, 3, 3, 9, 9, 9}, true};  // trailing numbers ignored
    const QPainterPath path = LumoSymbol::path(part, 2);
    EXPECT_EQ(path.elementCount(), 1 + 3 + 1);  // move, one cubic (3 elements), close
    EXPECT_EQ(path.elementAt(3).x, 6);
}

TEST(LumoSymbol, EveryGlyphRendersInsideItsBoxAndFilledCoverMore) {
    test::ensureApp();
    const QString dir = QString::fromStdString(std::string(TANDRIL_BUILD_DIR) + "/lumo-kit-renders/glyphs");
    QDir().mkpath(dir);
    for (LumoSymbolName n : LumoSymbolNames::allCases()) {
        const QImage image = glyphImage(n, 48, 1.5, 8);
        image.save(dir + "/" + QString::fromUtf8(LumoSymbolNames::rawValue(n).data()) + ".png");
        const QRect box = test::opaqueBounds(image);
        ASSERT_FALSE(box.isEmpty()) << LumoSymbolNames::rawValue(n);
        EXPECT_TRUE(QRect(8, 8, 48, 48).contains(box)) << LumoSymbolNames::rawValue(n);
        const std::string raw(LumoSymbolNames::rawValue(n));
        if (raw.ends_with(".fill")) {
            auto outline = LumoSymbolNames::fromRaw(raw.substr(0, raw.size() - 5));
            ASSERT_TRUE(outline) << raw;
            EXPECT_GT(test::coverage(image), test::coverage(glyphImage(*outline, 48, 1.5, 8))) << raw;
        }
    }
}

TEST(LumoSymbol, StrokeWidthFollowsSizeAndWeightButKnockoutsDoNot) {
    test::ensureApp();
    // actionAdd's vertical bar at y = 8 of the grid, away from the crossing.
    const QImage at24 = glyphImage(LumoSymbolName::actionAdd, 24, 1.5, 0);
    EXPECT_NEAR(columnInk(at24, 8, 0, 24), 1.5, 0.15);
    const QImage at12 = glyphImage(LumoSymbolName::actionAdd, 12, 1.5, 0);
    EXPECT_NEAR(columnInk(at12, 4, 0, 12), 0.75, 0.15);

    // The check of statusCheckCircleFill is cut 2 units wide whatever the weight: across its long
    // leg the cleared band is the same at 1.5 and 2.25.
    auto cut = [](double weight) {
        const QImage image = glyphImage(LumoSymbolName::statusCheckCircleFill, 96, weight, 0);
        double clear = 0;
        // Down the column x = 12 units, inside the circle only (the weight inks its edge).
        for (int y = 16; y < 80; ++y) clear += 1 - qAlpha(image.pixel(48, y)) / 255.0;
        return clear;
    };
    EXPECT_NEAR(cut(1.5), cut(2.25), 0.5);
    // The long leg falls 6 units over 5: a 2-unit band crosses the column over 2 / cos(atan(1.2)) units.
    EXPECT_NEAR(cut(1.5), 4 * 2 / std::cos(std::atan(1.2)), 1.5);
}

TEST(LumoSymbol, KnockoutsCutOnlyTheGlyphAndBadSizesDrawNothing) {
    test::ensureApp();
    const QImage onRed = glyphImage(LumoSymbolName::objectEyeFill, 48, 1.5, 0, Qt::red);
    // The ring cut around the pupil shows what lies behind; the pupil and the eye stay painted.
    EXPECT_EQ(onRed.pixelColor(24, 24 + 6), QColor(Qt::red));
    EXPECT_EQ(onRed.pixelColor(24, 24), QColor(Qt::black));
    EXPECT_EQ(onRed.pixelColor(24, 24 + 10), QColor(Qt::black));
    for (double bad : {0.0, -12.0, std::numeric_limits<double>::quiet_NaN()}) {
        QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        LumoSymbol::paint(p, QRectF(0, 0, bad, bad), LumoSymbolName::actionAdd, 1.5, Qt::black);
        LumoSymbol::paint(p, QRectF(0, 0, 24, 24), LumoSymbolName::actionAdd, bad, Qt::black);
        LumoSymbol::paint(p, QRectF(0, 0, 24, 24), LumoSymbolName(9999), 1.5, Qt::black);
        p.end();
        EXPECT_TRUE(test::opaqueBounds(image).isEmpty());
    }
}

TEST(LumoSymbolShape, SitsTopLeftScaledByTheShorterSide) {
    const LumoSymbolShape shape(LumoSymbolName::statusCheck);
    const QRectF wide = shape.path(QRectF(0, 0, 48, 24)).boundingRect();
    EXPECT_LE(wide.right(), 24);
    const QRectF big = shape.path(QRectF(0, 0, 48, 48)).boundingRect();
    EXPECT_NEAR(big.width(), 2 * wide.width(), 0.01);
    EXPECT_TRUE(shape.trimmed(QRectF(0, 0, 24, 24), 0).isEmpty());
    EXPECT_LT(shape.trimmed(QRectF(0, 0, 24, 24), 0.5).length(), shape.path(QRectF(0, 0, 24, 24)).length() * 0.55);
}

}  // namespace
}  // namespace tandril::lumo
