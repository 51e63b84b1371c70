// The blur of the cells under the icon grid's toolbar, held to a plain blur of the same boxes: each
// pass a mean over the box around every pixel, the edge pixels standing in for what lies beyond.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <random>

#include "app/files-window/ManagedFilesGrid.h"

namespace tandril {
namespace {

// Three box passes each way, every mean summed afresh.
QImage plainBlur(QImage image, double radius) {
    const int box = std::max(1, int(std::lround(radius / 3)));
    const int w = image.width(), h = image.height(), span = 2 * box + 1;
    const auto mean = [&](const QImage& from, int x, int y, int dx, int dy) {
        int a = 0, r = 0, g = 0, b = 0;
        for (int i = -box; i <= box; ++i) {
            const QRgb c = from.pixel(std::clamp(x + i * dx, 0, w - 1), std::clamp(y + i * dy, 0, h - 1));
            a += qAlpha(c), r += qRed(c), g += qGreen(c), b += qBlue(c);
        }
        return qRgba(r / span, g / span, b / span, a / span);
    };
    for (int round = 0; round < 3; ++round) {
        for (const auto& [dx, dy] : {std::pair(1, 0), std::pair(0, 1)}) {
            const QImage from = image.copy();
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) image.setPixel(x, y, mean(from, x, y, dx, dy));
        }
    }
    return image;
}

TEST(GridBlur, IsThePlainBlurOfItsBoxes) {
    // One bright row in a flat field, which blurs the same above and below it; a bright column; noise.
    QImage row(37, 41, QImage::Format_ARGB32_Premultiplied);
    row.fill(qRgba(40, 60, 80, 255));
    for (int x = 0; x < row.width(); ++x) row.setPixel(x, 20, qRgba(250, 240, 230, 255));
    QImage column = row.transformed(QTransform().rotate(90));
    QImage noise(29, 23, QImage::Format_ARGB32_Premultiplied);
    std::mt19937 random(7);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) {
            const int a = int(random() % 256);
            noise.setPixel(x, y, qRgba(int(random() % unsigned(a + 1)), int(random() % unsigned(a + 1)),
                                       int(random() % unsigned(a + 1)), a));
        }
    for (const auto& [name, image] : {std::pair("a bright row", row), std::pair("a bright column", column), std::pair("noise", noise)}) {
        for (const double radius : {2.0, 9.0, 20.0}) {
            SCOPED_TRACE(std::string(name) + ", radius " + std::to_string(radius));
            QImage blurred = image;
            ManagedFilesGrid::blur(blurred, radius);
            const QImage expected = plainBlur(image, radius);
            int differing = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) differing += blurred.pixel(x, y) != expected.pixel(x, y);
            EXPECT_EQ(differing, 0);
        }
    }
    QImage blurred = row;
    ManagedFilesGrid::blur(blurred, 9);
    for (int d = 1; d < 12; ++d) EXPECT_EQ(blurred.pixel(18, 20 - d), blurred.pixel(18, 20 + d)) << d << " rows away";
}

}  // namespace
}  // namespace tandril
