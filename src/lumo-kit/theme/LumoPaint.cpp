#include "lumo-kit/theme/LumoPaint.h"

#include "lumo-kit/wallpaper/LumoWallpaperGlass.h"

#include "lumo-kit/tokens/LumoMetrics.h"

#include <QCache>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tandril::lumo {

namespace {

// Three box blurs approximate a Gaussian of the given sigma (in pixels), on the alpha channel.
void blurAlpha(QImage& image, double sigma) {
    if (sigma < 0.5) return;
    const int w = image.width(), h = image.height();
    const int box = std::max(1, int(std::lround(std::sqrt(12 * sigma * sigma / 3 + 1)))) | 1;
    const int r = box / 2;
    std::vector<int> line(std::max(w, h));
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            uchar* row = bits + y * stride;
            for (int x = 0; x < w; ++x) line[x] = row[x];
            int sum = 0;
            for (int i = -r; i <= r; ++i) sum += line[std::clamp(i, 0, w - 1)];
            for (int x = 0; x < w; ++x) {
                row[x] = uchar(sum / box);
                sum += line[std::clamp(x + r + 1, 0, w - 1)] - line[std::clamp(x - r, 0, w - 1)];
            }
        }
        for (int x = 0; x < w; ++x) {
            uchar* column = bits + x;
            for (int y = 0; y < h; ++y) line[y] = column[y * stride];
            int sum = 0;
            for (int i = -r; i <= r; ++i) sum += line[std::clamp(i, 0, h - 1)];
            for (int y = 0; y < h; ++y) {
                column[y * stride] = uchar(sum / box);
                sum += line[std::clamp(y + r + 1, 0, h - 1)] - line[std::clamp(y - r, 0, h - 1)];
            }
        }
    }
}

QCache<QString, QPixmap>& shadowCache() {
    static QCache<QString, QPixmap> cache(256);
    return cache;
}

}  // namespace

double LumoPaint::effectiveRadius(const QRectF& rect, double radius) {
    return std::max(0.0, std::min(radius, std::min(rect.width(), rect.height()) / 2));
}

QPainterPath LumoPaint::roundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    const double r = effectiveRadius(rect, radius);
    path.addRoundedRect(rect, r, r);
    return path;
}

void LumoPaint::fill(QPainter& p, const QRectF& rect, double radius, const QColor& color) {
    if (color.alpha() == 0) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(roundedRect(rect, radius));
    p.restore();
}

void LumoPaint::strokeInside(QPainter& p, const QRectF& rect, double radius, double width, const QColor& color) {
    if (color.alpha() == 0 || width <= 0) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, width);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF inner = rect.adjusted(width / 2, width / 2, -width / 2, -width / 2);
    p.drawPath(roundedRect(inner, effectiveRadius(rect, radius) - width / 2));
    p.restore();
}

int LumoPaint::shadowCacheSize() { return shadowCache().count(); }

void LumoPaint::still(QPainter& p, QSize size, const QString& look, const std::function<void(QPainter&)>& draw) {
    if (size.isEmpty()) return;
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // Costs in kibibytes: a few windows' glass and groups' panes at a time.
    static QCache<QString, QImage> pictures(48 * 1024);
    const QString key = QStringLiteral("%1x%2@%3 ").arg(size.width()).arg(size.height()).arg(dpr) + look;
    if (const QImage* picture = pictures.object(key)) {
        p.drawImage(QPointF(0, 0), *picture);
        return;
    }
    QImage made(QSize(int(std::ceil(size.width() * dpr)), int(std::ceil(size.height() * dpr))), QImage::Format_ARGB32_Premultiplied);
    made.setDevicePixelRatio(dpr);
    made.fill(Qt::transparent);
    {
        QPainter ip(&made);
        draw(ip);
    }
    p.drawImage(QPointF(0, 0), made);
    // One larger than the whole cache is drawn this once and not kept.
    pictures.insert(key, new QImage(made), std::max<qsizetype>(1, made.sizeInBytes() / 1024));
}

namespace {

// One layer's shadow of a `size` silhouette, `margin` wide on each side, from the cache.
const QPixmap* layerShadow(QSizeF size, double r, double margin, const LumoShadowLayer& layer, double dpr) {
    const QString key = QStringLiteral("%1x%2 r%3 b%4 c%5,%6,%7,%8 @%9")
                            .arg(size.width()).arg(size.height()).arg(r).arg(layer.radius)
                            .arg(layer.color.red).arg(layer.color.green).arg(layer.color.blue)
                            .arg(layer.color.alpha).arg(dpr);
    if (const QPixmap* cached = shadowCache().object(key)) return cached;
    const QSize px(int(std::ceil((size.width() + 2 * margin) * dpr)), int(std::ceil((size.height() + 2 * margin) * dpr)));
    QImage mask(px, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter mp(&mask);
        mp.setRenderHint(QPainter::Antialiasing);
        mp.scale(dpr, dpr);
        mp.setPen(Qt::NoPen);
        mp.setBrush(Qt::black);
        mp.drawPath(LumoPaint::roundedRect(QRectF(QPointF(margin, margin), size), r));
    }
    // A layer's radius is the blur's reach; sigma of half of it keeps the visible extent inside 3 × radius.
    blurAlpha(mask, layer.radius / 2 * dpr);
    QImage tinted(px, QImage::Format_ARGB32_Premultiplied);
    tinted.fill(layer.color.qcolor());
    {
        QPainter tp(&tinted);
        tp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        tp.drawImage(0, 0, mask);
    }
    auto* pixmap = new QPixmap(QPixmap::fromImage(tinted));
    pixmap->setDevicePixelRatio(dpr);
    shadowCache().insert(key, pixmap);
    return shadowCache().object(key);
}

bool whole(double v) { return v == std::floor(v); }

}  // namespace

void LumoPaint::shadow(QPainter& p, const QRectF& rect, double radius, const LumoShadow& shadow,
                       LumoColorScheme scheme) {
    const auto& layers = shadow.layers(scheme);
    if (layers.empty() || rect.isEmpty()) return;
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const double r = effectiveRadius(rect, radius);
    // Later layers lie further out: draw them first.
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        const LumoShadowLayer& layer = *it;
        if (layer.color.alpha <= 0) continue;
        const double margin = std::ceil(3 * layer.radius) + 1;
        const QPointF origin(rect.x() - margin + layer.x, rect.y() - margin + layer.y);
        // Further than the corners and the blur reach from both ends, a side's shadow is the same all
        // along it: a long box (a page-tall group) takes the shadow of a short one, its middle row or
        // column of pixels repeated, so the blur's cost stays that of the short one. Drawn so only on
        // whole pixels, where the repeated pixels are exactly the ones the long blur would give.
        const double flat = 2 * (std::ceil(r) + margin) + 2;
        const bool pixelGrid = dpr == 1.0 && p.transform().type() <= QTransform::TxTranslate &&
                               whole(p.transform().dx()) && whole(p.transform().dy()) && whole(origin.x()) &&
                               whole(origin.y()) && whole(rect.width()) && whole(rect.height());
        const bool longX = pixelGrid && rect.width() > flat, longY = pixelGrid && rect.height() > flat;
        if (!longX && !longY) {
            if (const QPixmap* cached = layerShadow(rect.size(), r, margin, layer, dpr)) p.drawPixmap(origin, *cached);
            continue;
        }
        const QSizeF shortSize(longX ? flat : rect.width(), longY ? flat : rect.height());
        const QPixmap* cached = layerShadow(shortSize, r, margin, layer, dpr);
        if (!cached) continue;
        // Cut points in the short shadow and in the long one: before the middle pixel, the middle
        // pixel (stretched), after it.
        struct Cut {
            double source[3][2];
            double target[3][2];
        };
        auto cut = [&](bool along, double shortLength, double longLength) {
            const double full = shortLength + 2 * margin, target = longLength + 2 * margin;
            const double head = along ? std::floor(full / 2) : full;
            Cut c{};
            c.source[0][0] = 0, c.source[0][1] = head;
            c.target[0][0] = 0, c.target[0][1] = head;
            if (!along) return c;
            const double tail = full - head - 1;
            c.source[1][0] = head, c.source[1][1] = 1;
            c.target[1][0] = head, c.target[1][1] = target - head - tail;
            c.source[2][0] = head + 1, c.source[2][1] = tail;
            c.target[2][0] = target - tail, c.target[2][1] = tail;
            return c;
        };
        const Cut xs = cut(longX, shortSize.width(), rect.width());
        const Cut ys = cut(longY, shortSize.height(), rect.height());
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        for (int i = 0; i < (longX ? 3 : 1); ++i)
            for (int j = 0; j < (longY ? 3 : 1); ++j)
                p.drawPixmap(QRectF(origin.x() + xs.target[i][0], origin.y() + ys.target[j][0], xs.target[i][1], ys.target[j][1]),
                             *cached, QRectF(xs.source[i][0], ys.source[j][0], xs.source[i][1], ys.source[j][1]));
        p.restore();
    }
}

std::optional<QColor> LumoPaint::stateLayer(LumoGlassState state, const LumoEnvironment& env) {
    switch (state) {
    case LumoGlassState::hovered: return env.color(LumoColor::stateHover());
    case LumoGlassState::pressed:
    case LumoGlassState::dragged: return env.color(LumoColor::statePressed());
    case LumoGlassState::rest: break;
    }
    return std::nullopt;
}

void LumoPaint::glass(QPainter& p, const QRectF& rect, double radius, const std::optional<QColor>& fillColor,
                      bool floating, LumoGlassState state, LumoControlMaterial material, const LumoEnvironment& env) {
    LumoControlGlass::paint(p, rect, radius, fillColor, floating, state, material, env);
}

void LumoPaint::paneGlass(QPainter& p, const QRectF& rect, double radius, const std::optional<QColor>& tint,
                          const LumoShadow& shadowPreset, bool paneFill, const LumoEnvironment& env) {
    LumoPaneGlass::paint(p, rect, radius, tint, shadowPreset, paneFill, env);
}

}  // namespace tandril::lumo
