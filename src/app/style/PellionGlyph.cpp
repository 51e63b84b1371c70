#include "app/style/PellionGlyph.h"

#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/tokens/LumoColor.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <cmath>

namespace tandril {

namespace {

// The shapes on the glyph's 24-unit grid.
const QRectF screenRect(4.61, 3.32, 17.89, 14.24);
constexpr double screenRadius = 2.78;
const QRectF notchRect(21.02, 6.17, 5.12, 5.12);
const QRectF phoneRect(1.5, 8.03, 7.88, 12.65);
constexpr double phoneRadius = 1.99;
constexpr double gapWidth = 1.8;
constexpr double microphoneWeight = 1.75;

QPainterPath rounded(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

int pixels(double points, double scale) { return std::max(1, int(std::ceil(points * scale))); }

TemplateImage blank(QSizeF points, double scale) {
    QImage image(pixels(points.width(), scale), pixels(points.height(), scale), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(scale);
    return TemplateImage{image, points, scale, true};
}

}  // namespace

QImage TemplateImage::tinted(const QColor& ink) const {
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&out);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(0, 0), points), ink);
    return out;
}

PellionGlyph::PellionGlyph(double size, QWidget* parent) : QWidget(parent), size_(size) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QString());
    setFixedSize(sizeHint());
}

void PellionGlyph::setColor(const QColor& color) {
    color_ = color;
    update();
}

QSize PellionGlyph::sizeHint() const { return QSize(int(std::ceil(size_)), int(std::ceil(size_))); }

void PellionGlyph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QPointF(0, 0), size_, color_);
}

void PellionGlyph::paint(QPainter& painter, QPointF origin, double side, const QColor& ink) {
    if (!(side > 0) || !std::isfinite(side)) return;
    // The glyph is drawn in a layer of its own, so the notch and the gap erase only the glyph and
    // never what lies under it.
    const QTransform t = painter.combinedTransform();
    const double density = (painter.device() ? painter.device()->devicePixelRatioF() : 1.0) *
                           std::max(1.0, std::max(std::hypot(t.m11(), t.m12()), std::hypot(t.m21(), t.m22())));
    const double k = side / 24.0;
    QImage layer(pixels(side, density), pixels(side, density), QImage::Format_ARGB32_Premultiplied);
    const double layerScale = layer.width() / side;
    layer.fill(Qt::transparent);
    {
        QPainter canvas(&layer);
        canvas.setRenderHint(QPainter::Antialiasing);
        canvas.scale(k * layerScale, k * layerScale);
        canvas.fillPath(rounded(screenRect, screenRadius), ink);
        canvas.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        QPainterPath notch;
        notch.addEllipse(notchRect);
        canvas.fillPath(notch, Qt::black);
        canvas.strokePath(rounded(phoneRect, phoneRadius), QPen(Qt::black, gapWidth));
        canvas.setCompositionMode(QPainter::CompositionMode_SourceOver);
        canvas.fillPath(rounded(phoneRect, phoneRadius), ink);
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(origin, QSizeF(side, side)), layer);
    painter.restore();
}

QPainterPath PellionGlyph::outline() {
    QPainterPath notch;
    notch.addEllipse(notchRect);
    // The gap is the phone's outline stroked gapWidth wide: half of it lies outside the phone.
    const double half = gapWidth / 2;
    const QPainterPath parted = rounded(phoneRect.adjusted(-half, -half, half, half), phoneRadius + half);
    return rounded(screenRect, screenRadius).subtracted(notch).subtracted(parted).united(rounded(phoneRect, phoneRadius)).simplified();
}

QPainterPath PellionGlyph::outline(bool microphone) {
    QPainterPath out = outline();
    if (!microphone) return out;
    // A tray gives its item a square, and shrinks a wider picture to fit it: the mark goes inside
    // the square, so the glyph stays as tall as a tray's other items allow. The glyph shrinks
    // towards the top left and the microphone glyph's parts, as its painter draws them, take the
    // bottom right corner, cut clear of the glyph by a thin gap.
    constexpr double glyphScale = 0.76;
    constexpr double side = 15;
    constexpr double gap = 1.6;
    const double scale = side / 24;
    const QPointF at(24 - side, 24 - side);
    QPainterPath mark;
    const auto stroked = [](const QPainterPath& path, double width) {
        QPainterPathStroker stroker;
        stroker.setWidth(width);
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        stroker.setMiterLimit(10);
        return stroker.createStroke(path);
    };
    for (const lumo::LumoSymbolPart& part : lumo::LumoSymbolData::parts(lumo::LumoSymbolName::audioMicFill)) {
        const QPainterPath path = lumo::LumoSymbol::path(part, scale).translated(at);
        if (part.knockout) {
            mark = mark.subtracted(stroked(path, part.knockoutWidth * scale));
            continue;
        }
        if (part.fill) {
            QPainterPath filled = path;
            filled.setFillRule(Qt::WindingFill);
            mark = mark.united(filled);
        }
        if (part.ink) mark = mark.united(stroked(path, microphoneWeight * scale));
    }
    mark = mark.simplified();
    QTransform shrink;
    shrink.scale(glyphScale, glyphScale);
    out = shrink.map(out).subtracted(mark.united(stroked(mark, 2 * gap)));
    return out.united(mark).simplified();
}

double PellionGlyph::renderScale() {
    const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::primaryScreen() : nullptr;
    return screen ? screen->devicePixelRatio() : 2.0;
}

QImage PellionGlyph::appIcon(int pixels) {
    QImage icon(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = pixels;
    // Inset as the desktop's own icons are, so it sits among them at the same size.
    const QRectF tile(side * 0.06, side * 0.06, side * 0.88, side * 0.88);
    painter.setPen(Qt::NoPen);
    painter.setBrush(lumo::LumoColor::key().resolve(lumo::LumoColorScheme::light));
    painter.drawRoundedRect(tile, side * 0.2, side * 0.2);
    const double glyph = side * 0.56;
    paint(painter, QPointF((side - glyph) / 2, (side - glyph) / 2), glyph, lumo::LumoColor::onKey().resolve(lumo::LumoColorScheme::light));
    return icon;
}

TemplateImage PellionGlyph::templateImage(double points) {
    const double scale = renderScale();
    TemplateImage out = blank(QSizeF(points, points), scale);
    if (!(points > 0) || !std::isfinite(points)) return out;
    QPainter painter(&out.image);
    paint(painter, QPointF(0, 0), points, Qt::black);
    return out;
}

TemplateImage PellionGlyph::trayImage(double points, bool microphone) {
    if (!microphone) return templateImage(points);
    const double scale = renderScale();
    TemplateImage out = blank(QSizeF(points, points), scale);
    if (!(points > 0) || !std::isfinite(points)) return out;
    QPainter painter(&out.image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(points / 24, points / 24);
    painter.fillPath(outline(true), Qt::black);
    return out;
}

TemplateImage PellionGlyph::templateImage(double points, bool microphone) {
    if (!microphone) return templateImage(points);
    const double scale = renderScale();
    const double mic = points * 0.8;
    const double width = points + 2 + mic;
    TemplateImage out = blank(QSizeF(width, points), scale);
    if (!(points > 0) || !std::isfinite(points)) return out;
    QPainter painter(&out.image);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter, QPointF(0, 0), points, Qt::black);
    // Centred vertically beside the glyph.
    lumo::LumoSymbol::paint(painter, QRectF(points + 2, (points - mic) / 2, mic, mic), lumo::LumoSymbolName::audioMicFill,
                            microphoneWeight, Qt::black);
    return out;
}

}  // namespace tandril
