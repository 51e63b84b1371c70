#include "lumo-kit/controls/LumoDesktopButton.h"

#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/resources/LumoPlainText.h"

#include <QPainter>

#include <cmath>
#include <functional>

namespace tandril::lumo {

namespace {

QPainterPath circleIn(const QRectF& r, double d) {
    QPainterPath path;
    const QPointF c = r.center();
    path.addEllipse(c, d / 2, d / 2);
    return path;
}

}  // namespace

void LumoDesktopButtonSurface::paint(QPainter& p, const QRectF& rect, double radius, LumoGlassState state,
                                     bool glassOffPane, const LumoEnvironment& env) {
    if (env.surface == LumoSurface::pane) {
        LumoPaint::shadow(p, rect, radius, LumoShadow::paneButton(), env.colorScheme);
        LumoPaint::fill(p, rect, radius, env.color(LumoColor::raised()));
        if (auto layer = LumoPaint::stateLayer(state, env)) LumoPaint::fill(p, rect, radius, *layer);
        LumoPaint::strokeInside(p, rect, radius, 1, env.color(LumoColor::raisedRim()));
        return;
    }
    LumoPaint::glass(p, rect, radius, std::nullopt, false, state,
                     glassOffPane ? LumoControlMaterial::glass : LumoControlMaterial::fill, env);
}

LumoDesktopButton::LumoDesktopButton(const QString& title, Kind kind, Size size, std::optional<double> width, Tint tint,
                                     QWidget* parent)
    : LumoControl(parent), kind_(kind), size_(size), width_(width), tint_(tint) {
    setText(title);
    setFixedSize(sizeHint());
}

double LumoDesktopButton::padding() const {
    if (width_) return 0;
    if (kind_ == Kind::ghost) return 4;
    return size_ == Size::regular ? 12 : 16;
}

void LumoDesktopButton::setLeadingSymbol(LumoSymbolName symbol, double side, double weight) {
    leading_ = Leading{symbol, side, weight};
    setFixedSize(sizeHint());
    update();
}

QSize LumoDesktopButton::sizeHint() const {
    const LumoFontWeight weight = kind_ == Kind::primary ? LumoFontWeight::semibold : LumoFontWeight::medium;
    const double glyph = leading_ ? leading_->side + symbolGap : 0;
    const double w = width_ ? *width_ : LumoText::width(text(), LumoType::secondary(), weight) + glyph + 2 * padding();
    return {int(std::ceil(w)), int(heightFor(size_))};
}

QColor LumoDesktopButton::ink(const LumoEnvironment& env) const {
    switch (kind_) {
    case Kind::glass: return LumoDesktopButtonSurface::ink(env.theme.ink(), env.color(LumoColor::onRaised()), env);
    case Kind::primary: return env.theme.onKey();
    case Kind::ghost:
        if (tint_ == Tint::key) return env.theme.keyInk();
        return hoveredLook() ? env.theme.ink() : env.theme.ink2();
    // On a pane the surface is the raised fill, light in both appearances, so the word takes the
    // red made for a light ground there (the Dark red is made for a dark one).
    case Kind::danger:
        return LumoDesktopButtonSurface::ink(env.color(LumoColor::destructiveText()),
                                             LumoColor::destructiveText().resolve(LumoColorScheme::light), env);
    }
    return env.theme.ink();
}

void LumoDesktopButton::paintControl(QPainter& p, const LumoEnvironment& env) {
    const QRectF r(rect());
    const LumoGlassState state = glassState();
    // A surface made of fills, a rim and a shadow is the same for every button of a size and look:
    // drawn once, then copied (not while a press scales the control).
    const bool copied = p.transform().isIdentity();
    const auto surface = [&](const QString& look, const std::function<void(QPainter&)>& draw) {
        if (!copied) return draw(p);
        LumoPaint::still(p, size(), look, [&](QPainter& picture) {
            picture.setRenderHints(p.renderHints());
            draw(picture);
        });
    };
    switch (kind_) {
    case Kind::glass:
    case Kind::danger:
        if (env.surface == LumoSurface::pane) {
            const auto layer = LumoPaint::stateLayer(state, env);
            surface(QStringLiteral("pane-button %1 %2 %3 %4")
                        .arg(int(env.colorScheme))
                        .arg(env.color(LumoColor::raised()).rgba())
                        .arg(layer ? layer->rgba() : 0u)
                        .arg(env.color(LumoColor::raisedRim()).rgba()),
                    [&](QPainter& to) { LumoDesktopButtonSurface::paint(to, r, 1e9, state, false, env); });
        } else {
            LumoDesktopButtonSurface::paint(p, r, 1e9, state, false, env);
        }
        break;
    case Kind::primary: {
        const auto wash = stateWash(env);
        surface(QStringLiteral("primary-button %1 %2").arg(env.theme.key().rgba()).arg(wash ? wash->rgba() : 0u),
                [&](QPainter& to) {
                    LumoPaint::fill(to, r, 1e9, env.theme.key());
                    if (wash) LumoPaint::fill(to, r, 1e9, *wash);
                });
        break;
    }
    case Kind::ghost:
        // The wash reaches 4 points beyond the frame on each side; the parent leaves room for it.
        if (auto w = stateWash(env)) LumoPaint::fill(p, r.adjusted(-4, 0, 4, 0), 1e9, *w);
        break;
    }
    const LumoFontWeight weight = kind_ == Kind::primary ? LumoFontWeight::semibold : LumoFontWeight::medium;
    QRectF label = r.adjusted(padding(), 0, -padding(), 0);
    if (leading_) {
        // The glyph and the title together, centred as the title alone would be.
        const double content = leading_->side + symbolGap + LumoText::width(text(), LumoType::secondary(), weight);
        const double left = label.left() + std::max(0.0, (label.width() - content) / 2);
        LumoSymbol::paint(p, QRectF(left, r.center().y() - leading_->side / 2, leading_->side, leading_->side), leading_->symbol,
                          leading_->weight, ink(env));
        label.setLeft(left + leading_->side + symbolGap);
        LumoText::draw(p, label, text(), LumoType::secondary(), ink(env), Qt::AlignLeft | Qt::AlignVCenter, 1, weight);
        return;
    }
    LumoText::draw(p, label, text(), LumoType::secondary(), ink(env), Qt::AlignCenter, 1, weight);
}

LumoDesktopRoundButton::LumoDesktopRoundButton(LumoSymbolName symbol, double symbolSize, double symbolWeight,
                                               const QString& label, Kind kind, QWidget* parent)
    : LumoControl(parent), symbol_(symbol), symbolSize_(symbolSize), symbolWeight_(symbolWeight), kind_(kind) {
    setAccessibleName(label);
    setPlainToolTip(*this, label);
    setFixedSize(sizeHint());
}

QSize LumoDesktopRoundButton::sizeHint() const {
    const int d = int(diameter(kind_));
    return {d, d};
}

QPainterPath LumoDesktopRoundButton::hitShape() const { return circleIn(QRectF(rect()), diameter(kind_)); }

QColor LumoDesktopRoundButton::ink(const LumoEnvironment& env) const {
    if (kind_ == Kind::primary) return env.theme.onKey();
    return LumoDesktopButtonSurface::ink(env.theme.ink(), env.color(LumoColor::onRaised()), env);
}

void LumoDesktopRoundButton::paintControl(QPainter& p, const LumoEnvironment& env) {
    const QRectF r(rect());
    if (kind_ == Kind::glass) {
        LumoDesktopButtonSurface::paint(p, r, 1e9, glassState(), true, env);
    } else {
        LumoPaint::fill(p, r, 1e9, env.theme.key());
        if (auto w = stateWash(env)) LumoPaint::fill(p, r, 1e9, *w);
    }
    const QPointF c = r.center();
    LumoSymbol::paint(p, QRectF(c.x() - symbolSize_ / 2, c.y() - symbolSize_ / 2, symbolSize_, symbolSize_), symbol_,
                      symbolWeight_, ink(env));
}

LumoDesktopCloseButton::LumoDesktopCloseButton(const QString& label, std::function<void()> action, QWidget* parent)
    : LumoControl(parent) {
    setAccessibleName(label);
    setPlainToolTip(*this, label);
    setFixedSize(sizeHint());
    if (action) connect(this, &QAbstractButton::clicked, this, [action] { action(); });
}

QPainterPath LumoDesktopCloseButton::hitShape() const { return circleIn(QRectF(rect()), diameter); }

QColor LumoDesktopCloseButton::ink(const LumoEnvironment& env) const {
    return hoveredLook() ? env.theme.ink() : env.theme.ink2();
}

void LumoDesktopCloseButton::paintControl(QPainter& p, const LumoEnvironment& env) {
    const QRectF r(rect());
    LumoPaint::controlFill(p, r, 1e9, std::nullopt, glassState(), env);
    const QPointF c = r.center();
    LumoSymbol::paint(p, QRectF(c.x() - symbolSize / 2, c.y() - symbolSize / 2, symbolSize, symbolSize),
                      LumoSymbolName::navClose, 2.5, ink(env));
}

LumoGlassIconButton::LumoGlassIconButton(LumoSymbolName symbol, double symbolSize, double symbolWeight,
                                         const QString& label, QWidget* parent)
    : LumoControl(parent), symbol_(symbol), symbolSize_(symbolSize), symbolWeight_(symbolWeight) {
    setAccessibleName(label);
    setFixedSize(sizeHint());
}

QPainterPath LumoGlassIconButton::hitShape() const { return circleIn(QRectF(rect()), 32); }

void LumoGlassIconButton::paintControl(QPainter& p, const LumoEnvironment& env) {
    const QRectF r(rect());
    LumoPaint::glass(p, r, 1e9, std::nullopt, false, glassState(), LumoControlMaterial::glass, env);
    const QPointF c = r.center();
    LumoSymbol::paint(p, QRectF(c.x() - symbolSize_ / 2, c.y() - symbolSize_ / 2, symbolSize_, symbolSize_), symbol_,
                      symbolWeight_, env.theme.ink());
}

}  // namespace tandril::lumo
