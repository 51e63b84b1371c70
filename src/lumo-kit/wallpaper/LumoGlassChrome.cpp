#include "lumo-kit/wallpaper/LumoGlassChrome.h"

#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoPaint.h"

#include <QPainter>

#include <cmath>

namespace tandril::lumo {

LumoCapsuleButton::LumoCapsuleButton(const QString& title, double inset, QWidget* parent)
    : LumoControl(parent), title_(title), inset_(inset) {
    setText(title);
    resize(sizeHint());
}

QSize LumoCapsuleButton::sizeHint() const {
    const QSizeF label = LumoText::idealSize(title_, LumoType::buttonPointer());
    return {int(std::ceil(label.width() + 2 * inset_)), int(std::ceil(std::max(32.0, label.height())))};
}

QPainterPath LumoCapsuleButton::hitShape() const { return LumoPaint::capsule(QRectF(rect())); }

void LumoCapsuleButton::drawLabel(QPainter& p, const QColor& ink) {
    LumoText::draw(p, QRectF(rect()).adjusted(inset_, 0, -inset_, 0), title_, LumoType::buttonPointer(), ink, Qt::AlignCenter);
}

std::optional<QColor> LumoPrimaryButton::stateLayer(const LumoEnvironment& env) const {
    if (!isEnabled()) return std::nullopt;
    if (pressedLook()) return env.color(LumoColor::statePressed());
    if (hoveredLook()) return env.color(LumoColor::stateHover());
    return std::nullopt;
}

void LumoPrimaryButton::paintControl(QPainter& p, const LumoEnvironment& env) {
    const QRectF r(rect());
    LumoPaint::fill(p, r, 1e9, env.theme.key());
    drawLabel(p, env.theme.onKey());
    if (auto layer = stateLayer(env)) LumoPaint::fill(p, r, 1e9, *layer);
}

void LumoGlassButton::paintControl(QPainter& p, const LumoEnvironment& env) {
    LumoPaint::glass(p, QRectF(rect()), 1e9, std::nullopt, false, glassState(), LumoControlMaterial::glass, env);
    drawLabel(p, env.theme.ink());
}

LumoChip::LumoChip(const QString& title, bool isSelected, std::function<void()> action, QWidget* parent)
    : LumoCapsuleButton(title, 12, parent), selected_(isSelected) {
    if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void LumoChip::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

std::optional<QColor> LumoChip::selectedOverlay(const LumoEnvironment& env) const {
    switch (glassState()) {
    case LumoGlassState::hovered: return env.color(LumoColor::stateHover());
    case LumoGlassState::pressed:
    case LumoGlassState::dragged: return env.color(LumoColor::statePressed());
    case LumoGlassState::rest: break;
    }
    return std::nullopt;
}

void LumoChip::paintControl(QPainter& p, const LumoEnvironment& env) {
    const QRectF r(rect());
    if (selected_) {
        LumoPaint::fill(p, r, 1e9, env.theme.selected());
        if (auto overlay = selectedOverlay(env)) LumoPaint::fill(p, r, 1e9, *overlay);
    } else {
        LumoPaint::glass(p, r, 1e9, std::nullopt, false, glassState(), LumoControlMaterial::glass, env);
    }
    drawLabel(p, selected_ ? env.theme.onSelected() : env.theme.ink());
}

LumoHeaderRow::LumoHeaderRow(const QString& title, std::optional<QString> caption, std::function<void()> back,
                             QWidget* actions, QWidget* parent)
    : QWidget(parent), title_(title), caption_(std::move(caption)), actions_(actions) {
    lumoInstallAccessibility();
    QStringList spoken{title};
    if (caption_ && !caption_->isEmpty()) spoken << *caption_;
    setAccessibleName(spoken.join(", "));
    if (back) {
        back_ = new LumoGlassIconButton(LumoSymbolName::navBack, 20, 2, QObject::tr("Back"), this);
        connect(back_, &QAbstractButton::clicked, this, [back = std::move(back)] { back(); });
    }
    if (actions_) actions_->setParent(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    resize(sizeHint());
}

LumoTextStyle LumoHeaderRow::titleStyle() const { return back_ ? LumoType::section() : LumoType::title(); }

QSize LumoHeaderRow::sizeHint() const {
    double w = LumoText::width(title_, titleStyle()) + 8;
    if (back_) w += 32 + 8;
    if (caption_) w += 8 + LumoText::width(*caption_, LumoType::caption());
    if (actions_) w += 8 + lumoPreferredSize(actions_).width();
    return {int(std::ceil(w)), 54};
}

QRectF LumoHeaderRow::titleRect() const {
    const double x = back_ ? 32 + 8 : 0;
    double right = width();
    if (actions_) right -= lumoPreferredSize(actions_).width() + 8;
    double room = std::max(0.0, right - x);
    const LumoTextStyle s = titleStyle();
    const double captionWidth = caption_ ? LumoText::width(*caption_, LumoType::caption()) + 8 : 0;
    const double w = std::min(LumoText::width(title_, s), std::max(0.0, room - captionWidth));
    const double h = LumoText::height(s);
    return QRectF(x, (54 - h) / 2, w, h);
}

QRectF LumoHeaderRow::captionRect() const {
    if (!caption_) return {};
    const QRectF t = titleRect();
    const LumoTextStyle c = LumoType::caption();
    // On the title's first baseline.
    const double baseline = t.top() + QFontMetricsF(LumoText::font(titleStyle())).ascent();
    const double top = baseline - QFontMetricsF(LumoText::font(c)).ascent();
    return QRectF(t.right() + 8, top, LumoText::width(*caption_, c), LumoText::height(c));
}

void LumoHeaderRow::place() {
    if (back_) back_->setGeometry(0, (54 - 32) / 2, 32, 32);
    if (actions_) {
        const QSize a = lumoPreferredSize(actions_);
        actions_->setGeometry(width() - a.width(), (54 - a.height()) / 2, a.width(), a.height());
    }
}

void LumoHeaderRow::resizeEvent(QResizeEvent*) { place(); }

void LumoHeaderRow::paintEvent(QPaintEvent*) {
    place();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const LumoGlassTheme theme = LumoEnvironment::of(this).theme;
    LumoText::draw(p, titleRect(), title_, titleStyle(), theme.ink());
    if (caption_) LumoText::draw(p, captionRect(), *caption_, LumoType::caption(), theme.ink3());
}

}  // namespace tandril::lumo
