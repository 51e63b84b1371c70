#include "lumo-kit/views/LumoArcCoverage.h"

#include <QPainter>
#include <QRgba64>

#include <cstdint>

namespace tandril::lumo {
namespace {

// Each channel of a premultiplied pixel times a / 255, rounded as the painter rounds it.
inline std::uint32_t byteMul(std::uint32_t x, std::uint32_t a) {
    std::uint64_t t = ((std::uint64_t(x) | (std::uint64_t(x) << 24)) & 0x00ff00ff00ff00ffULL) * a;
    t = (t + ((t >> 8) & 0x00ff00ff00ff00ffULL) + 0x0080008000800080ULL) >> 8;
    t &= 0x00ff00ff00ff00ffULL;
    return std::uint32_t(t) | std::uint32_t(t >> 24);
}

}  // namespace

LumoArcCoverage LumoArcCoverage::of(const QPainterPath& outline, const QTransform& transform, QSize size, double ratio,
                                    const QRect& within) {
    LumoArcCoverage c;
    const QRect bounds = within & QRect(QPoint(), size);
    if (bounds.isEmpty()) return c;
    // Filled in opaque white over nothing, each pixel's alpha is the painter's coverage of it.
    QImage mask(size, QImage::Format_ARGB32_Premultiplied);
    mask.setDevicePixelRatio(ratio);
    mask.fill(Qt::transparent);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.setWorldTransform(transform);
        p.fillPath(outline, Qt::white);
    }
    c.bounds_ = bounds;
    c.alpha_.resize(std::size_t(bounds.width()) * std::size_t(bounds.height()));
    uchar* out = c.alpha_.data();
    for (int y = bounds.top(); y <= bounds.bottom(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        for (int x = bounds.left(); x <= bounds.right(); ++x) *out++ = uchar(qAlpha(row[x]));
    }
    return c;
}

bool LumoArcCoverage::fill(QImage& image, const QColor& ink) const {
    const QImage::Format f = image.format();
    if (isNull() || !image.rect().contains(bounds_) ||
        (f != QImage::Format_ARGB32_Premultiplied && f != QImage::Format_RGB32))
        return false;
    // The painter's solid colour: the ink premultiplied at 16 bits a channel, then brought to 8.
    const std::uint32_t colour = ink.rgba64().premultiplied().toArgb32();
    const int stride = int(image.bytesPerLine());
    // Written through the pixels as they are: the caller's image is shared with nothing.
    uchar* bits = const_cast<uchar*>(image.constBits());
    const uchar* a = alpha_.data();
    for (int y = bounds_.top(); y <= bounds_.bottom(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(bits + std::size_t(y) * std::size_t(stride));
        for (int x = bounds_.left(); x <= bounds_.right(); ++x) {
            const std::uint32_t cover = *a++;
            if (!cover) continue;
            // Source over, as the painter blends a solid span of this coverage.
            const std::uint32_t src = cover == 255 ? colour : byteMul(colour, cover);
            const std::uint32_t keep = 255 - (src >> 24);
            row[x] = keep ? src + byteMul(row[x], keep) : src;
        }
    }
    return true;
}

}  // namespace tandril::lumo
