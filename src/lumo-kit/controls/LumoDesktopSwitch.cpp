#include "lumo-kit/controls/LumoDesktopSwitch.h"

#include "lumo-kit/motion/LumoRecipe.h"
#include "lumo-kit/theme/LumoPaint.h"

#include <QPainter>

namespace tandril::lumo {

namespace {

QColor mix(const QColor& a, const QColor& b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t),
                            float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

}  // namespace

void LumoSwitchKnob::paint(QPainter& p, const QRectF& rect, const LumoKnobLook& look, const LumoEnvironment& env) {
    p.save();
    const QPointF c = rect.center();
    p.translate(c);
    p.scale(look.scale, look.scale);
    p.translate(-c);
    LumoPaint::shadow(p, rect, 1e9, LumoShadow::toggleKnob(), env.colorScheme);
    if (look.glass) {
        // Without a backdrop blur the ultra-thin material is a light frost.
        QColor frost = env.color(LumoColor::glassTint());
        LumoPaint::fill(p, rect, 1e9, frost);
    }
    QColor fill = env.reduceTransparency ? QColor(Qt::white)
                                         : env.color(look.glass ? LumoColor::toggleKnobGlass() : LumoColor::toggleKnob());
    LumoPaint::fill(p, rect, 1e9, fill);
    LumoPaint::strokeInside(p, rect, 1e9, 1,
                            env.color(look.glass ? LumoColor::controlRim() : LumoColor::toggleKnobRim()));
    p.restore();
}

LumoDesktopSwitch::LumoDesktopSwitch(const QString& label, bool on, std::function<void(bool)> onChange, QWidget* parent)
    : LumoControl(parent), onChange_(std::move(onChange)), position_(on ? 1 : 0), lift_(0) {
    setCheckable(true);
    setChecked(on);
    setAccessibleName(label);
    setText(label);
    setFixedSize(sizeHint());
    position_.setOnFrame([this] { update(); });
    lift_.setOnFrame([this] { update(); });
    auto settleLift = [this] {
        const bool pressed = pressedLook();
        if (pressed == lastPressed_) return;
        lastPressed_ = pressed;
        const bool reduce = environment().reduceMotion;
        lift_.set(pressed ? 1 : 0, pressed ? LumoRecipe::KnobLift::lift() : LumoRecipe::KnobLift::settle(), reduce);
    };
    connect(this, &QAbstractButton::pressed, this, settleLift);
    connect(this, &QAbstractButton::released, this, settleLift);
}

void LumoDesktopSwitch::setOn(bool on) {
    if (on == isChecked()) return;
    setChecked(on);
    position_.set(on ? 1 : 0, LumoRecipe::Toggle::knob(), environment().reduceMotion);
}

void LumoDesktopSwitch::nextCheckState() {
    setOn(!isChecked());
    if (onChange_) onChange_(isChecked());
}

LumoKnobLook LumoDesktopSwitch::knobLook() const {
    const LumoEnvironment env = environment();
    LumoKnobLook look = LumoKnobLook::resolve(pressedLook(), env.reduceTransparency, env.reduceMotion);
    // The knob grows along the knob-lift springs towards the lifted scale, and settles back.
    const double lifted = LumoKnobLook::resolve(true, env.reduceTransparency, env.reduceMotion).scale;
    look.scale = 1 + (lifted - 1) * lift_.value();
    return look;
}

void LumoDesktopSwitch::paintLook(QPainter& p, QPointF origin, double position, const LumoKnobLook& look,
                                  const LumoEnvironment& env) {
    const QRectF track(origin.x(), origin.y(), LumoDesktopSwitchGeometry::trackWidth, LumoDesktopSwitchGeometry::trackHeight);
    const QColor onFill = env.theme.color("color-switch-on", LumoColor::switchOn());
    const QColor offFill = env.theme.color("color-switch-off", LumoColor::switchOff());
    LumoPaint::fill(p, track, 1e9, mix(offFill, onFill, position));
    LumoPaint::strokeInside(p, track, 1e9, 1, env.color(LumoColor::toggleTrackRim()));
    const QRectF knob(origin.x() + LumoDesktopSwitchGeometry::inset + LumoDesktopSwitchGeometry::travel * position,
                      origin.y() + LumoDesktopSwitchGeometry::inset, LumoDesktopSwitchGeometry::knobWidth,
                      LumoDesktopSwitchGeometry::knobHeight);
    LumoSwitchKnob::paint(p, knob, look, env);
}

void LumoDesktopSwitch::paintControl(QPainter& p, const LumoEnvironment& env) {
    paintLook(p, QPointF(0, 0), position_.value(), knobLook(), env);
}

}  // namespace tandril::lumo
