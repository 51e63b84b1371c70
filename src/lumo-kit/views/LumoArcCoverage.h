#pragma once
// How much of each pixel a filled outline covers, kept so that filling it again in a solid ink
// costs a blend of a few hundred pixels instead of turning the outline into segments and
// rasterising them. The coverage is the painter's own: it is made by filling the outline once,
// and the blend is the painter's source-over of a solid ink through it, so a fill from it shows
// what a painter's fill of the outline would.

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QRect>
#include <QTransform>

#include <vector>

namespace tandril::lumo {

class LumoArcCoverage {
public:
    LumoArcCoverage() = default;
    // The coverage of `outline` filled under `transform` (from the outline's coordinates to the
    // logical ones of an image of `size` device pixels at `ratio`), within `within` (device pixels).
    static LumoArcCoverage of(const QPainterPath& outline, const QTransform& transform, QSize size, double ratio,
                              const QRect& within);
    bool isNull() const { return bounds_.isEmpty(); }
    // The pixels it was made for, in the image's device pixels.
    QRect bounds() const { return bounds_; }
    // Lays `ink` through the coverage over `image` (32-bit premultiplied or opaque pixels, the
    // size it was made for), as a painter's fill does. False, drawing nothing, for other images.
    bool fill(QImage& image, const QColor& ink) const;

private:
    QRect bounds_;
    std::vector<uchar> alpha_;  // a byte for each pixel of bounds_, row after row
};

}  // namespace tandril::lumo
