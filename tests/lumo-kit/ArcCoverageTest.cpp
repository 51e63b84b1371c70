// The spinner arc filled through its kept coverage shows what a painter's fill of its outline
// shows, over a busy backdrop, at each angle and size of a table and at pixel ratios 1 and 2.
#include "lumo-kit/views/LumoArcCoverage.h"

#include <QPainter>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

namespace tandril::lumo {
namespace {

// A round-capped quarter of a circle of `diameter` stroked `width` wide, about the origin.
QPainterPath arcOutline(double diameter, double width) {
    const QRectF circle(-diameter / 2, -diameter / 2, diameter, diameter);
    QPainterPath arc;
    arc.arcMoveTo(circle, 0);
    arc.arcTo(circle, 0, -90);
    QPainterPathStroker stroke;
    stroke.setWidth(width);
    stroke.setCapStyle(Qt::RoundCap);
    return stroke.createStroke(arc);
}

// Every pixel different, in each channel, so a blend that rounds otherwise shows.
QImage backdrop(QSize size, double ratio, bool opaque) {
    QImage image(size, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const int a = opaque ? 255 : 96 + (x * 7 + y * 3) % 160;
            const auto channel = [a](int v) { return v % 256 * a / 255; };
            image.setPixel(x, y, qRgba(channel(x * 37 + y * 11), channel(x * 5 + y * 53), channel(x * 91 + y * 29), a));
        }
    return image;
}

int worstDifference(const QImage& a, const QImage& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

TEST(LumoArcCoverage, AFillThroughItShowsWhatThePainterFillsAtEachAngleSizeAndRatio) {
    struct Size {
        double mark, stroke, centreY;  // logical pixels; an odd height puts the centre mid-pixel
    };
    const Size sizes[] = {{34, 4, 17}, {34, 4, 17.5}, {22, 3, 11}, {48, 5, 24.5}};
    const double angles[] = {0, 1.91, 33.75, 45, 89.9, 90, 137.5, 180, 222.2, 270, 301.87, 359.3};
    const QColor inks[] = {QColor(10, 132, 255), QColor(255, 255, 255), QColor(48, 209, 88, 140)};
    int checked = 0;
    for (const double ratio : {1.0, 2.0})
        for (const Size& s : sizes)
            for (const double degrees : angles)
                for (const QColor& ink : inks)
                    for (const bool opaque : {true, false}) {
                        const QPainterPath outline = arcOutline(s.mark - s.stroke, s.stroke);
                        const int side = int(std::ceil((s.mark + 2) * ratio));
                        const QSize size(side, int(std::ceil((2 * s.centreY + 2) * ratio)));
                        // Where the arc lies in the frame (its square's corner at the origin).
                        QTransform at;
                        at.translate(s.mark / 2 + 1, s.centreY + 1);
                        at.rotate(degrees);
                        // The repaint: a painter's fill into a larger picture, the frame a whole
                        // number of device pixels into it, as the window's picture holds it.
                        const int dx = 3, dy = 5;
                        QImage painted = backdrop(size + QSize(dx, dy) * int(ratio), ratio, opaque);
                        const QImage behind = painted.copy(QRect(QPoint(dx, dy) * int(ratio), size));
                        {
                            QPainter p(&painted);
                            p.setRenderHint(QPainter::Antialiasing);
                            p.setWorldTransform(at * QTransform::fromTranslate(dx, dy));
                            p.fillPath(outline, ink);
                        }
                        QImage frame = behind.copy();
                        frame.setDevicePixelRatio(ratio);
                        const LumoArcCoverage coverage = LumoArcCoverage::of(outline, at, size, ratio, frame.rect());
                        ASSERT_TRUE(coverage.fill(frame, ink));
                        const QImage repaint = painted.copy(QRect(QPoint(dx, dy) * int(ratio), size));
                        EXPECT_LE(worstDifference(frame, repaint), 1)
                            << "ratio " << ratio << ", mark " << s.mark << ", centre " << s.centreY << ", at " << degrees
                            << " degrees, ink " << ink.name(QColor::HexArgb).toStdString() << (opaque ? ", opaque" : "");
                        // And it drew the arc: the frame is no longer what lay behind it.
                        EXPECT_GT(worstDifference(frame, behind), 40);
                        ++checked;
                    }
    EXPECT_EQ(checked, 2 * 4 * 12 * 3 * 2);
}

TEST(LumoArcCoverage, ItFillsOnlyThePixelsItWasMadeForAndOnlyImagesItCanBlend) {
    const QPainterPath outline = arcOutline(30, 4);
    QTransform at;
    at.translate(18, 18);
    const QImage before(36, 36, QImage::Format_ARGB32_Premultiplied);
    QImage frame = before.copy();
    frame.fill(Qt::black);
    const QImage black = frame.copy();
    // Only the lower right quarter of the square: the arc's other pixels stay as they were.
    const QRect quarter(18, 18, 18, 18);
    const LumoArcCoverage part = LumoArcCoverage::of(outline, at, frame.size(), 1, quarter);
    EXPECT_EQ(part.bounds(), quarter);
    ASSERT_TRUE(part.fill(frame, Qt::white));
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 36; ++x) {
            if (!quarter.contains(x, y)) {
                ASSERT_EQ(frame.pixel(x, y), black.pixel(x, y)) << x << "," << y;
            }
        }
    EXPECT_GT(worstDifference(frame, black), 200);
    // Nothing to fill outside the image, and no blend into pixels it does not know.
    EXPECT_TRUE(LumoArcCoverage::of(outline, at, frame.size(), 1, QRect(40, 40, 5, 5)).isNull());
    QImage small(10, 10, QImage::Format_ARGB32_Premultiplied);
    EXPECT_FALSE(part.fill(small, Qt::white));
    QImage other(36, 36, QImage::Format_RGB888);
    other.fill(Qt::black);
    EXPECT_FALSE(part.fill(other, Qt::white));
    EXPECT_EQ(other.pixel(20, 34), qRgb(0, 0, 0));
}

}  // namespace
}  // namespace tandril::lumo
