#include "lumo-kit/navigation/LumoSidebarRow.h"

#include "lumo-kit/controls/LumoToolbar.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoColor.h"

#include <QPainter>

#include <cmath>

namespace tandril::lumo {
namespace {

constexpr double pad = 8, spacing = 4, lead = 20, radius = 8;

LumoTextStyle subtitleStyle() {
    LumoTextStyle s = LumoType::label();
    s.weight = LumoFontWeight::regular;
    return s;
}

LumoTextStyle badgeStyle() {
    LumoTextStyle s = LumoType::secondary();
    s.tabular = true;
    return s;
}

}  // namespace

LumoSidebarRow::LumoSidebarRow(const QString& title, LumoSymbolName icon, Options options, std::function<void()> action,
                               QWidget* parent)
    : LumoControl(parent), title_(title), icon_(icon), options_(std::move(options)) {
    setText(title);
    if (auto count = LumoBadgeCount::text(options_.countBadge, 9)) {
        trailing_ = new LumoToolbarBadge(*count, this);
    } else if (options_.badge && options_.badgeMeaning) {
        trailing_ = new LumoTag(*options_.badge, *options_.badgeMeaning, std::nullopt, this);
    }
    QStringList spoken{title};
    if (options_.subtitle) spoken << *options_.subtitle;
    if (!LumoBadgeCount::text(options_.countBadge, 9) && options_.badge) spoken << *options_.badge;
    setAccessibleName(spoken.join(", "));
    if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    resize(sizeHint());
}

QColor LumoSidebarRow::fill(bool selected, bool hovered, bool pressed, LumoColorScheme scheme) {
    if (pressed) return LumoColor::rowPressed().resolve(scheme);
    if (selected) return LumoColor::keyTint().resolve(scheme);
    if (hovered) return LumoColor::stateHover().resolve(scheme);
    return Qt::transparent;
}

QColor LumoSidebarRow::fill(bool selected, bool hovered, bool pressed, const LumoGlassTheme& theme) {
    if (!pressed && selected) return theme.color("color-key-tint", LumoColor::keyTint());
    return fill(selected, hovered, pressed, theme.scheme);
}

QColor LumoSidebarRow::currentFill(const LumoEnvironment& env) const {
    const bool pressed = pressedLook();
    if (pressed || options_.selected) return fill(options_.selected, false, pressed, env.theme);
    if (!isEnabled()) return Qt::transparent;
    if (keyboardCurrent_) return env.color(LumoColor::stateHover());
    const double amount = hoveredLook() ? std::max(hoverAmount(), env.showsHover ? 1.0 : 0.0) : hoverAmount();
    return amount > 0 ? scaledAlpha(env.color(LumoColor::stateHover()), amount) : QColor(Qt::transparent);
}

void LumoSidebarRow::setKeyboardCurrent(bool current) {
    if (current == keyboardCurrent_) return;
    keyboardCurrent_ = current;
    update();
}

QString LumoSidebarRow::lumoValue() const {
    if (options_.countBadge < 1) return {};
    return QStringLiteral("%1 %2").arg(options_.countBadge).arg(options_.badgeNoun);
}

QSizeF LumoSidebarRow::trailingSize() const {
    if (trailing_) return trailing_->sizeHint();
    if (options_.badge && !options_.badgeMeaning) return LumoText::idealSize(*options_.badge, badgeStyle());
    return {};
}

QSize LumoSidebarRow::sizeHint() const {
    double w = pad * 2 + lead + spacing + LumoText::width(title_, LumoType::secondary()) + spacing;
    const QSizeF t = trailingSize();
    if (!t.isEmpty()) w += t.width() + spacing;
    double h = LumoText::height(LumoType::secondary());
    if (options_.subtitle) h += LumoText::height(subtitleStyle());
    h = std::max({h, lead, t.height()});
    return {int(std::ceil(w)), int(std::ceil(std::max(options_.subtitle ? 40.0 : 32.0, h)))};
}

QRectF LumoSidebarRow::titleRect() const {
    const double th = LumoText::height(LumoType::secondary());
    const double sh = options_.subtitle ? LumoText::height(subtitleStyle()) : 0;
    const double x = pad + lead + spacing;
    const QSizeF t = trailingSize();
    const double right = width() - pad - (t.isEmpty() ? 0 : t.width() + spacing) - spacing;
    return QRectF(x, (height() - th - sh) / 2, std::max(0.0, right - x), th);
}

void LumoSidebarRow::placeTrailing() {
    if (!trailing_) return;
    const QSize s = trailing_->sizeHint();
    trailing_->setGeometry(int(std::round(width() - pad - s.width())), int(std::round((height() - s.height()) / 2.0)),
                           s.width(), s.height());
}

void LumoSidebarRow::resizeEvent(QResizeEvent* e) {
    placeTrailing();
    LumoControl::resizeEvent(e);
}

QPainterPath LumoSidebarRow::hitShape() const { return LumoPaint::roundedRect(QRectF(rect()), radius); }

void LumoSidebarRow::paintControl(QPainter& p, const LumoEnvironment& env) {
    placeTrailing();
    const QColor f = currentFill(env);
    if (f.alpha() > 0) LumoPaint::fill(p, QRectF(rect()), radius, f);
    const LumoGlassTheme& theme = env.theme;
    const QRectF leadRect(pad, (height() - lead) / 2, lead, lead);
    if (options_.dot) {
        p.setPen(Qt::NoPen);
        p.setBrush(*options_.dot);
        p.drawEllipse(QRectF(leadRect.center() - QPointF(4, 4), QSizeF(8, 8)));
    } else {
        LumoSymbol::paint(p, leadRect, icon_, 1.5, theme.keyInk());
    }
    const QRectF title = titleRect();
    LumoText::draw(p, title, title_, LumoType::secondary(), theme.ink());
    if (options_.subtitle) {
        LumoText::draw(p, QRectF(title.left(), title.bottom(), title.width(), LumoText::height(subtitleStyle())),
                       *options_.subtitle, subtitleStyle(), theme.ink2());  // the quietest ink reads under 4.5:1 here
    }
    if (!trailing_ && options_.badge && !options_.badgeMeaning) {
        const QSizeF t = trailingSize();
        LumoText::draw(p, QRectF(width() - pad - t.width(), (height() - t.height()) / 2, t.width(), t.height()),
                       *options_.badge, badgeStyle(), theme.ink2(), Qt::AlignRight | Qt::AlignVCenter);
    }
}

}  // namespace tandril::lumo
