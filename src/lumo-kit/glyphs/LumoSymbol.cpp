#include "lumo-kit/glyphs/LumoSymbol.h"

#include "lumo-kit/glyphs/LumoSymbolTable.h"
#include "lumo-kit/theme/LumoEnvironment.h"

#include <QImage>
#include <QPainter>
#include <QPainterPathStroker>

#include <cmath>
#include <map>
#include <tuple>

namespace tandril::lumo {

static_assert(kLumoSymbolCount == 158);

std::optional<LumoSymbolName> LumoSymbolNames::fromRaw(std::string_view raw) {
    for (int i = 0; i < glyphtable::glyphCount; ++i) {
        if (raw == glyphtable::glyphs[i].rawName) return LumoSymbolName(i);
    }
    return std::nullopt;
}

std::string_view LumoSymbolNames::rawValue(LumoSymbolName name) {
    const int i = int(name);
    if (i < 0 || i >= glyphtable::glyphCount) return {};
    return glyphtable::glyphs[i].rawName;
}

const std::vector<LumoSymbolName>& LumoSymbolNames::allCases() {
    static const std::vector<LumoSymbolName> all = [] {
        std::vector<LumoSymbolName> v;
        for (int i = 0; i < kLumoSymbolCount; ++i) v.push_back(LumoSymbolName(i));
        return v;
    }();
    return all;
}

std::vector<LumoSymbolPart> LumoSymbolData::parts(LumoSymbolName name) {
    std::vector<LumoSymbolPart> out;
    const int i = int(name);
    if (i < 0 || i >= glyphtable::glyphCount) return out;
    const auto& g = glyphtable::glyphs[i];
    out.reserve(g.partCount);
    for (std::size_t k = 0; k < g.partCount; ++k) {
        const auto& r = glyphtable::parts[g.firstPart + k];
        out.push_back({std::vector<double>(r.points, r.points + r.count), r.closed, r.fill, r.ink, r.knockout,
                       r.knockoutWidth});
    }
    return out;
}

QPainterPath LumoSymbol::path(const LumoSymbolPart& part, double s) {
    QPainterPath path;
    const auto& p = part.points;
    if (p.size() < 2) return path;
    path.moveTo(s * p[0], s * p[1]);
    for (std::size_t i = 6; i + 1 < p.size(); i += 6) {
        path.cubicTo(s * p[i - 4], s * p[i - 3], s * p[i - 2], s * p[i - 1], s * p[i], s * p[i + 1]);
    }
    if (part.closed) path.closeSubpath();
    return path;
}

namespace {

// A glyph's layer depends only on these; windows draw the same few glyphs at the same sizes on
// every repaint (a spinner around one, rows of them in a list), so each is drawn once.
struct LayerKey {
    int name;
    int px;
    double side;
    double weight;
    QRgb color;
    double dpr;
    bool operator<(const LayerKey& o) const {
        return std::tie(name, px, side, weight, color, dpr) < std::tie(o.name, o.px, o.side, o.weight, o.color, o.dpr);
    }
};

QImage drawLayer(LumoSymbolName name, int px, double side, double weight, const QColor& color, double dpr) {
    const double scale = side / 24;
    QImage layer(px, px, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    QPainter lp(&layer);
    lp.setRenderHint(QPainter::Antialiasing);
    for (const LumoSymbolPart& part : LumoSymbolData::parts(name)) {
        const QPainterPath path = LumoSymbol::path(part, scale);
        if (part.knockout) {
            lp.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            QPen pen(Qt::black, part.knockoutWidth * scale, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            pen.setMiterLimit(10);
            lp.strokePath(path, pen);
            lp.setCompositionMode(QPainter::CompositionMode_SourceOver);
            continue;
        }
        if (part.fill) {
            QPainterPath filled = path;
            filled.setFillRule(Qt::WindingFill);
            lp.fillPath(filled, color);
        }
        if (part.ink) {
            QPen pen(color, weight * scale, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            pen.setMiterLimit(10);
            lp.strokePath(path, pen);
        }
    }
    return layer;
}

}  // namespace

void LumoSymbol::paint(QPainter& painter, const QRectF& rect, LumoSymbolName name, double weight, const QColor& color) {
    const double side = std::min(rect.width(), rect.height());
    if (!(side > 0) || !std::isfinite(side) || !(weight > 0) || !std::isfinite(weight)) return;
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // One transparency layer of the glyph's own, so knockouts never cut what lies behind it.
    const int px = std::max(1, int(std::ceil(side * dpr)));
    // Each painting thread keeps its own layers; a few hundred cover every window's glyphs, and a
    // cache that outgrows that (sizes animated through every value) starts again.
    constexpr std::size_t maximumLayers = 512;
    thread_local std::map<LayerKey, QImage> layers;
    const LayerKey key{int(name), px, side, weight, color.rgba(), dpr};
    auto it = layers.find(key);
    if (it == layers.end()) {
        if (layers.size() >= maximumLayers) layers.clear();
        it = layers.emplace(key, drawLayer(name, px, side, weight, color, dpr)).first;
    }
    const QPointF origin(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2);
    painter.drawImage(QRectF(origin, QSizeF(side, side)), it->second);
}

QPainterPath LumoSymbolShape::path(const QRectF& rect) const {
    const double scale = std::min(rect.width(), rect.height()) / 24;
    QPainterPath out;
    for (const LumoSymbolPart& part : LumoSymbolData::parts(name)) {
        if (!part.ink || part.knockout) continue;
        out.addPath(LumoSymbol::path(part, scale).translated(rect.topLeft()));
    }
    return out;
}

QPainterPath LumoSymbolShape::trimmed(const QRectF& rect, double fraction) const {
    if (!(fraction > 0)) return {};
    const double scale = std::min(rect.width(), rect.height()) / 24;
    std::vector<QPainterPath> paths;
    double total = 0;
    for (const LumoSymbolPart& part : LumoSymbolData::parts(name)) {
        if (!part.ink || part.knockout) continue;
        paths.push_back(LumoSymbol::path(part, scale).translated(rect.topLeft()));
        total += paths.back().length();
    }
    if (fraction >= 1) {
        QPainterPath all;
        for (const auto& p : paths) all.addPath(p);
        return all;
    }
    double remaining = total * fraction;
    QPainterPath out;
    for (const QPainterPath& p : paths) {
        const double len = p.length();
        if (remaining <= 0) break;
        if (remaining >= len) {
            out.addPath(p);
            remaining -= len;
            continue;
        }
        // Follow the outline to the cut point in small steps.
        const double end = p.percentAtLength(remaining);
        const int steps = std::max(2, int(std::ceil(remaining / 0.25)));
        out.moveTo(p.pointAtPercent(0));
        for (int i = 1; i <= steps; ++i) out.lineTo(p.pointAtPercent(end * i / steps));
        break;
    }
    return out;
}

LumoSymbolView::LumoSymbolView(LumoSymbolName name, double size, double weight, QWidget* parent)
    : QWidget(parent), name_(name), size_(size), weight_(weight) {
    lumoInstallAccessibility();
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
}

void LumoSymbolView::setSize(double size) {
    size_ = size;
    setFixedSize(sizeHint());
    update();
}

void LumoSymbolView::setWeight(double weight) {
    weight_ = weight;
    update();
}

void LumoSymbolView::setColor(const QColor& color) {
    color_ = color;
    update();
}

void LumoSymbolView::setInk(LumoInkRole role) {
    color_.reset();
    ink_ = role;
    update();
}

QSize LumoSymbolView::sizeHint() const {
    const int side = std::isfinite(size_) && size_ > 0 ? int(std::ceil(size_)) : 0;
    return {side, side};
}

void LumoSymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    LumoSymbol::paint(p, QRectF(0, 0, size_, size_), name_, weight_, color_ ? *color_ : lumoInk(ink_, LumoEnvironment::of(this).theme));
}

}  // namespace tandril::lumo
