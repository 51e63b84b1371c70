#include "lumo-kit/views/LumoTimelineBar.h"

#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/resources/LumoPlainText.h"

#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tandril::lumo {
namespace {

LumoTextStyle titleStyle() { return LumoType::caption(); }

}  // namespace

LumoTimelineBarLook LumoTimelineBarLook::of(const LumoTimelineBar& bar, const LumoEnvironment& env) {
    const LumoGlassTheme& theme = env.theme;
    LumoTimelineBarLook look;
    look.base = theme.color("color-float", LumoColor::float_());
    switch (bar.style) {
    case LumoTimelineBar::Style::planned: {
        const QColor accent = bar.tint.value_or(theme.keyIndicator());
        look.fill = scaledAlpha(accent, 0.22);
        look.stroke = scaledAlpha(accent, 0.7);
        look.titleColor = theme.ink();
        break;
    }
    case LumoTimelineBar::Style::done:
        look.fill = theme.control();
        look.stroke = theme.controlRim();
        look.glyph = LumoSymbolName::statusCheck;
        look.glyphColor = theme.ink3();
        look.titleColor = theme.ink3();
        break;
    case LumoTimelineBar::Style::waiting:
        look.fill = scaledAlpha(env.color(LumoColor::warningFill()), 0.18);
        look.stroke = env.color(LumoColor::warningFill());
        look.dashed = true;
        look.glyph = LumoSymbolName::objectHourglass;
        look.glyphColor = env.color(LumoColor::warningInk());
        look.titleColor = theme.ink();
        break;
    }
    return look;
}

LumoTimelineBarButton::LumoTimelineBarButton(LumoTimelineBar bar, double width, bool selected, QWidget* parent)
    : LumoControl(parent), bar_(std::move(bar)), width_(width), selected_(selected) {
    // Keyboard users reach bars with Tab and the arrow keys; a click does not take focus.
    setFocusPolicy(Qt::TabFocus);
    setText(bar_.title);
    setAccessibleName(bar_.title);
    setPlainToolTip(*this, bar_.title);
    resize(sizeHint());
}

void LumoTimelineBarButton::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    update();
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

QString LumoTimelineBarButton::lumoValue() const {
    // The timeline stores the spoken range as a property: it knows the calendar.
    if (bar_.accessibilityDetail) return *bar_.accessibilityDetail;
    return property("_lumoSpoken").toString();
}

QSize LumoTimelineBarButton::sizeHint() const {
    return {int(std::ceil(std::clamp(width_, 0.0, double(QWIDGETSIZE_MAX)))), int(LumoTimelineMetrics::barHeight)};
}

QPainterPath LumoTimelineBarButton::hitShape() const {
    return LumoPaint::roundedRect(QRectF(rect()), LumoTimelineBarLook::cornerRadius);
}

QRectF LumoTimelineBarButton::glyphRect() const {
    if (bar_.style == LumoTimelineBar::Style::planned) return {};
    const double size = LumoType::caption().size;
    return {LumoTimelineBarLook::inset, (height() - size) / 2, size, size};
}

QRectF LumoTimelineBarButton::titleRect() const {
    double x = LumoTimelineBarLook::inset;
    if (const QRectF g = glyphRect(); !g.isNull()) x = g.right() + LumoTimelineBarLook::glyphSpacing;
    const double right = width() - LumoTimelineBarLook::inset;
    return {x, 0, std::max(0.0, right - x), double(height())};
}

std::optional<QColor> LumoTimelineBarButton::stateLayer(const LumoEnvironment& env) const {
    if (pressedLook()) return env.color(LumoColor::statePressed());
    const double hover = hoverAmount();
    if (hover <= 0) return std::nullopt;
    return scaledAlpha(env.color(LumoColor::stateHover()), std::min(1.0, hover));
}

void LumoTimelineBarButton::paintControl(QPainter& p, const LumoEnvironment& env) {
    const LumoTimelineBarLook look = LumoTimelineBarLook::of(bar_, env);
    const QRectF r(rect());
    const double radius = LumoTimelineBarLook::cornerRadius;
    LumoPaint::fill(p, r, radius, look.base);
    LumoPaint::fill(p, r, radius, look.fill);

    if (look.glyph) LumoSymbol::paint(p, glyphRect(), *look.glyph, LumoTimelineBarLook::glyphWeight, look.glyphColor);
    LumoText::draw(p, titleRect(), bar_.title, titleStyle(), look.titleColor, Qt::AlignLeft | Qt::AlignVCenter, 1,
                   LumoFontWeight::medium);

    if (look.dashed) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(look.stroke, 1);
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        pen.setMiterLimit(10);
        pen.setDashPattern({4, 2});
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(LumoPaint::roundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5));
        p.restore();
    } else {
        LumoPaint::strokeInside(p, r, radius, 1, look.stroke);
    }
    if (auto layer = stateLayer(env)) LumoPaint::fill(p, r, radius, *layer);
    if (selected_) LumoPaint::strokeInside(p, r, radius, 2, env.theme.keyIndicator());
    if (hasFocus()) {
        // The keyboard focus: a thin ring just inside the selection ring's place.
        LumoPaint::strokeInside(p, r.adjusted(2, 2, -2, -2), radius - 2, 1, scaledAlpha(env.theme.keyIndicator(), 0.6));
    }
}

void LumoTimelineBarButton::keyPressEvent(QKeyEvent* e) {
    if (!e->isAutoRepeat() && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
        click();
        return;
    }
    LumoControl::keyPressEvent(e);
}

}  // namespace tandril::lumo
