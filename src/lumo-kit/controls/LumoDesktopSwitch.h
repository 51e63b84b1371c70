#pragma once
// The desktop switch: a 54 × 24 capsule track with a 32 × 20 knob that slides from x = 2 (off) to
// x = 20 (on). The label is not drawn; it is what assistive technologies read.

#include "lumo-kit/controls/LumoControl.h"

namespace tandril::lumo {

struct LumoDesktopSwitchGeometry {
    static constexpr double inset = 2;
    static constexpr double trackWidth = 54;
    static constexpr double trackHeight = 24;
    static constexpr double knobWidth = 32;
    static constexpr double knobHeight = 20;
    static constexpr double travel = trackWidth - knobWidth - 2 * inset;  // 18
};

// The knob, drawn into a given rect: ultra-thin glass while lifted, else the knob colour, with its
// rim and the knob shadow, scaled by its look.
struct LumoSwitchKnob {
    static void paint(QPainter& p, const QRectF& rect, const LumoKnobLook& look, const LumoEnvironment& env);
};

class LumoDesktopSwitch : public LumoControl {
public:
    // onChange is called with the new value on each flip by the user; the caller owns the value and
    // passes it back with setOn (a flip also shows the new value at once, as a binding would).
    LumoDesktopSwitch(const QString& label, bool on, std::function<void(bool)> onChange = {}, QWidget* parent = nullptr);

    bool isOn() const { return isChecked(); }
    void setOn(bool on);
    // Where the knob's left edge is right now (2 off, 20 on, in between while sliding).
    double knobX() const { return LumoDesktopSwitchGeometry::inset + LumoDesktopSwitchGeometry::travel * position_.value(); }
    LumoKnobLook knobLook() const;

    QSize sizeHint() const override { return {54, 24}; }
    // The switch's look with its track's top-left at `origin`, the knob at `position` of its travel
    // (0 off, 1 on): what a view that paints its own rows draws for each row's switch.
    static void paintLook(QPainter& p, QPointF origin, double position, const LumoKnobLook& look, const LumoEnvironment& env);
    QAccessible::Role lumoRole() const override { return QAccessible::CheckBox; }
    QString lumoValue() const override { return isOn() ? QStringLiteral("1") : QStringLiteral("0"); }

protected:
    void paintControl(QPainter& p, const LumoEnvironment& env) override;
    double pressedScale() const override { return 1; }
    void nextCheckState() override;

private:
    std::function<void(bool)> onChange_;
    LumoAnimatedValue position_;
    LumoAnimatedValue lift_;
    bool lastPressed_ = false;
};

}  // namespace tandril::lumo
