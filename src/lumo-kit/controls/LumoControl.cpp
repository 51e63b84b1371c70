#include "lumo-kit/controls/LumoControl.h"

#include "lumo-kit/motion/LumoRecipe.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoMetrics.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>

#include <cmath>

namespace tandril::lumo {

double LumoShape::concentric(double outer, double inset) {
    return std::max(LumoRadius::concentricMin, outer - inset);
}

double LumoShape::snap(double value, double scale) {
    if (!(scale > 0)) return value;
    return std::round(value * scale) / scale;  // std::round rounds halves away from zero
}

LumoKnobLook LumoKnobLook::resolve(bool pressed, bool reduceTransparency, bool reduceMotion) {
    return {pressed && !reduceTransparency, pressed && !reduceMotion ? LumoRecipe::KnobLift::scale.number : 1.0};
}

namespace {

class LumoAccessibleWidget : public QAccessibleWidget {
public:
    LumoAccessibleWidget(QWidget* w, const LumoAccessibleInfo* info)
        : QAccessibleWidget(w, info->lumoRole()), info_(info) {}

    // Asked each time: a view's role may follow its state (a waiting row is a progress indicator).
    QAccessible::Role role() const override { return info_->lumoRole(); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            const QVariant host = widget()->property("_lumoAccessibleValue");
            return host.isValid() ? host.toString() : info_->lumoValue();
        }
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            if (auto* b = qobject_cast<QAbstractButton*>(widget())) return b->text();
            if (auto* label = qobject_cast<QLabel*>(widget())) return label->text();
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (info_->lumoHidden()) s.invisible = true;
        if (info_->lumoSelected()) {
            s.selectable = true;
            s.selected = true;
        }
        if (const auto checked = info_->lumoChecked()) {
            s.checkable = true;
            s.checked = *checked;
        }
        if (auto* b = qobject_cast<QAbstractButton*>(widget())) {
            if (b->isCheckable()) {
                s.checkable = true;
                s.checked = b->isChecked();
            }
            s.pressed = b->isDown();
        }
        return s;
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (qobject_cast<QAbstractButton*>(widget()) && widget()->isEnabled()) {
            auto* b = static_cast<QAbstractButton*>(widget());
            names << (b->isCheckable() ? toggleAction() : pressAction());
        }
        return names;
    }

    void doAction(const QString& name) override {
        auto* b = qobject_cast<QAbstractButton*>(widget());
        if (b && widget()->isEnabled() && (name == pressAction() || name == toggleAction())) {
            b->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    const LumoAccessibleInfo* info_;
};

QAccessibleInterface* lumoFactory(const QString&, QObject* object) {
    auto* w = qobject_cast<QWidget*>(object);
    if (!w) return nullptr;
    if (auto* info = dynamic_cast<const LumoAccessibleInfo*>(w)) return new LumoAccessibleWidget(w, info);
    return nullptr;
}

}  // namespace

QSize lumoPreferredSize(const QWidget* w) {
    if (!w) return {};
    return w->sizeHint().expandedTo(w->minimumSizeHint()).expandedTo(w->minimumSize()).boundedTo(w->maximumSize());
}

LumoHeadingLabel::LumoHeadingLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    lumoInstallAccessibility();
    setTextFormat(Qt::PlainText);
    // The text is set once the heading is whole: setting it may ask for the label's accessible
    // interface, which is then kept for the label's life, and a half-made label gets a plain one.
    setText(text);
}

void lumoInstallAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(lumoFactory);
        return true;
    }();
    (void)installed;
}

LumoControl::LumoControl(QWidget* parent) : QAbstractButton(parent), hover_(0), scale_(1) {
    lumoInstallAccessibility();
    setAttribute(Qt::WA_Hover);
    // Reached by Tab, never taken by a click: focus stays where the person was typing or reading.
    // A clicked control that then goes away (disabled, hidden, replaced) would otherwise hand the
    // focus on to whatever control follows it.
    setFocusPolicy(Qt::TabFocus);
    hover_.setOnFrame([this] { update(); });
    scale_.setOnFrame([this] { update(); });
    connect(this, &QAbstractButton::pressed, this, [this] { refreshMotion(); });
    connect(this, &QAbstractButton::released, this, [this] { refreshMotion(); });
}

std::optional<QColor> LumoControl::stateWash(const LumoEnvironment& env) const {
    if (pressedLook()) return env.color(LumoColor::statePressed());
    const double amount = isEnabled() ? hoverAmount() : 0;
    if (amount <= 0) return std::nullopt;
    return scaledAlpha(env.color(LumoColor::stateHover()), amount);
}

bool LumoControl::hoveredLook() const {
    return isEnabled() && (pointerInside_ || LumoEnvironment::of(this).showsHover);
}

void LumoControl::setPointerInside(bool inside) {
    pointerInside_ = inside;
    refreshMotion();
}

const LumoMotionPhase& LumoControl::pressDownPhase() const { return LumoRecipe::PressGlass::down(); }
const LumoMotionPhase& LumoControl::pressUpPhase() const { return LumoRecipe::PressGlass::up(); }

void LumoControl::refreshMotion() {
    const bool reduce = environment().reduceMotion;
    const bool down = pressedLook();
    if (down != lastDown_) {
        scale_.set(down ? pressedScale() : 1.0, down ? pressDownPhase() : pressUpPhase(), reduce);
        lastDown_ = down;
    }
    const bool hover = hoveredLook();
    if (hover != lastHover_) {
        hover_.set(hover ? 1 : 0, hover ? LumoRecipe::Hover::in() : LumoRecipe::Hover::out(), reduce);
        lastHover_ = hover;
    }
    update();
}

QPainterPath LumoControl::hitShape() const { return LumoPaint::capsule(QRectF(rect())); }

bool LumoControl::hitButton(const QPoint& pos) const { return hitShape().contains(QPointF(pos) + QPointF(0.5, 0.5)); }

void LumoControl::enterEvent(QEnterEvent* e) {
    setPointerInside(true);
    QAbstractButton::enterEvent(e);
}

void LumoControl::leaveEvent(QEvent* e) {
    setPointerInside(false);
    QAbstractButton::leaveEvent(e);
}

void LumoControl::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange) {
        if (!isEnabled()) setDown(false);
        refreshMotion();
    }
    QAbstractButton::changeEvent(e);
}

void LumoControl::keyPressEvent(QKeyEvent* e) {
    // Space (the platform's activation key) is handled by QAbstractButton; ignore auto-repeat.
    if (e->isAutoRepeat() && e->key() == Qt::Key_Space) return;
    // Return presses a focused control as Space does, as the desktop's own buttons take it.
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    if (enter && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (!e->isAutoRepeat() && isEnabled()) click();
        e->accept();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}

void LumoControl::paintEvent(QPaintEvent*) {
    if (!hover_.animating() && !scale_.animating() && (lastHover_ != hoveredLook() || lastDown_ != pressedLook())) {
        // A container turned hover on or off: catch up without waiting for a pointer event.
        const_cast<LumoControl*>(this)->refreshMotion();
    }
    const LumoEnvironment env = environment();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (dimsWhenDisabled() && !isEnabled()) p.setOpacity(LumoNumber::stateDisabledOpacity);
    const double s = scale_.value();
    if (s != 1) {
        const QPointF c = QRectF(rect()).center();
        p.translate(c);
        p.scale(s, s);
        p.translate(-c);
    }
    paintControl(p, env);
    if (showsFocusRing()) {
        // Drawn along the control's own outline, inside its bounds: half of the wide pen is clipped.
        p.setOpacity(1);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(env.theme.keyIndicator(), 4));
        p.drawPath(focusShape());
    }
}

void LumoControl::focusInEvent(QFocusEvent* e) {
    const Qt::FocusReason reason = e->reason();
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)
        keyboardFocus_ = true;
    else if (reason == Qt::MouseFocusReason)
        keyboardFocus_ = false;
    QAbstractButton::focusInEvent(e);
    update();
}

void LumoControl::focusOutEvent(QFocusEvent* e) {
    QAbstractButton::focusOutEvent(e);
    update();
}

}  // namespace tandril::lumo
