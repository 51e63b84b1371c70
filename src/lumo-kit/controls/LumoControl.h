#pragma once
// What every Lumo control shares: the pointer-state reader (hover that a container can force, only
// while enabled), the press and hover motion on the shared frame clock, the common disabled
// opacity and press scale, and how controls describe themselves to assistive technologies.
// Controls are custom-painted widgets; they live and call back on the main thread.

#include "lumo-kit/motion/LumoAnimator.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/tokens/LumoTextStyle.h"

#include <QPainterPath>

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>

namespace tandril::lumo {

// Concentric radii and pixel snapping.
struct LumoShape {
    // outer − inset, never below LumoRadius.concentricMin (10).
    static double concentric(double outer, double inset);
    // value × scale rounded half away from zero, then ÷ scale; scale ≤ 0 leaves value unchanged.
    static double snap(double value, double scale);
};

// The look of the switch knob while it is held.
struct LumoKnobLook {
    bool glass = false;
    double scale = 1;
    bool operator==(const LumoKnobLook&) const = default;
    static LumoKnobLook resolve(bool pressed, bool reduceTransparency, bool reduceMotion);
};

// A control's description for assistive technologies (AT-SPI through QAccessible). Lumo widgets
// implement it; one accessibility factory turns it into the interface Qt hands out.
class LumoAccessibleInfo {
public:
    virtual ~LumoAccessibleInfo() = default;
    virtual QAccessible::Role lumoRole() const { return QAccessible::Button; }
    virtual QString lumoValue() const { return {}; }
    virtual bool lumoSelected() const { return false; }
    // One of a set of choices, said checked while it is the chosen one; none for a plain control.
    virtual std::optional<bool> lumoChecked() const { return std::nullopt; }
    // Decoration that assistive technologies skip.
    virtual bool lumoHidden() const { return false; }
};

// A caller's widget's wanted size: its size hint, never below its minimum (a plain widget given a
// fixed size has no hint of its own) nor above its maximum.
QSize lumoPreferredSize(const QWidget* widget);

// Installs the accessibility factory once (controls call it when they are made).
void lumoInstallAccessibility();

// A plain label that assistive technologies read as a heading, named by its text.
class LumoHeadingLabel : public QLabel, public LumoAccessibleInfo {
public:
    explicit LumoHeadingLabel(const QString& text = {}, QWidget* parent = nullptr);
    QAccessible::Role lumoRole() const override { return QAccessible::Heading; }
};

// The base of the button-like controls: a QAbstractButton with the shared state rule.
class LumoControl : public QAbstractButton, public LumoAccessibleInfo {
public:
    explicit LumoControl(QWidget* parent = nullptr);

    LumoEnvironment environment() const { return LumoEnvironment::of(this); }
    // Pointer over the control, or hover forced by a container; never while disabled.
    bool hoveredLook() const;
    bool pressedLook() const { return isDown() && isEnabled(); }
    LumoGlassState glassState() const { return lumoGlassState(isEnabled(), isDown(), hoveredLook()); }
    // The animated parts of the look, 0 to 1 (hover) and the current press scale.
    double hoverAmount() const { return hover_.value(); }
    double pressScale() const { return scale_.value(); }
    // The wash over a plain control: pressed at once, hover faded in and out with its motion.
    std::optional<QColor> stateWash(const LumoEnvironment& env) const;

    // Test and container hooks: what the pointer would do.
    void setPointerInside(bool inside);
    // The ring shows while the keyboard brought the focus here; a container that rebuilds the
    // control gives the focus back the same way.
    bool showsFocusRing() const { return keyboardFocus_ && hasFocus(); }

protected:
    // The scale a press gives (0.96 for most controls, 1 for those that do not shrink).
    virtual double pressedScale() const { return 0.96; }
    virtual bool dimsWhenDisabled() const { return true; }
    virtual const LumoMotionPhase& pressDownPhase() const;
    virtual const LumoMotionPhase& pressUpPhase() const;
    // Paints the look in widget coordinates; the base applies opacity and scale around it.
    virtual void paintControl(QPainter& p, const LumoEnvironment& env) = 0;
    // The visible shape, which is also the hit area.
    virtual QPainterPath hitShape() const;
    // Where the focus ring runs: the visible shape, unless the control draws itself smaller than
    // its hit area (a row's highlight inside a rounded group).
    virtual QPainterPath focusShape() const { return hitShape(); }

    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void changeEvent(QEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    // The focus ring shows while the keyboard brought the focus here, not after a click.
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;

    void refreshMotion();

private:
    bool pointerInside_ = false;
    bool keyboardFocus_ = false;
    bool lastDown_ = false;
    bool lastHover_ = false;
    LumoAnimatedValue hover_;
    LumoAnimatedValue scale_;
};

}  // namespace tandril::lumo
