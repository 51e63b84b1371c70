#pragma once
// Pointer feedback for text and rows, and the buttons built on the pointer state: the text link, the
// row-hover button, the record button and the card button; plus the hover highlight overlay and the
// pointing-hand cursor for any widget.

#include "lumo-kit/controls/LumoControl.h"
#include "lumo-kit/glyphs/LumoSymbolName.h"

#include <optional>

namespace tandril::lumo {

// Key-ink text, underlined while hovered or pressed, a pressed plate 2 points beyond the label, and
// the pointing hand. No animation.
class LumoLinkButton : public LumoControl {
public:
    explicit LumoLinkButton(const QString& title, QWidget* parent = nullptr);
    bool underlined() const { return hoveredLook() || pressedLook(); }
    QColor ink(const LumoEnvironment& env) const { return isEnabled() ? env.theme.keyInk() : env.theme.ink3(); }
    QSize sizeHint() const override;

protected:
    void paintControl(QPainter& p, const LumoEnvironment& env) override;
    QPainterPath hitShape() const override { QPainterPath r; r.addRect(QRectF(rect()).adjusted(2, 2, -2, -2)); return r; }
    double pressedScale() const override { return 1; }
    bool dimsWhenDisabled() const override { return false; }
};

// The plate of a hovered or pressed row behind a label, 8 points wider on each side and 2 taller.
// The widget's frame includes that reach; `labelRect()` is where the label sits.
class LumoRowHoverButton : public LumoControl {
public:
    explicit LumoRowHoverButton(const QString& title, QWidget* parent = nullptr);
    QRectF labelRect() const { return QRectF(rect()).adjusted(8, 2, -8, -2); }
    std::optional<QColor> plate(const LumoEnvironment& env) const;
    QSize sizeHint() const override;

protected:
    void paintControl(QPainter& p, const LumoEnvironment& env) override;
    QPainterPath hitShape() const override { QPainterPath r; r.addRect(labelRect()); return r; }
    double pressedScale() const override { return 1; }
    bool dimsWhenDisabled() const override { return false; }
};

// The record (or live-activity) button: a record-coloured capsule at least 24 high, an optional
// 13-point glyph box 4 points before the title, tabular digits so a running time does not shift.
class LumoRecordButton : public LumoControl {
public:
    LumoRecordButton(const QString& title, std::optional<LumoSymbolName> symbol = std::nullopt, QWidget* parent = nullptr);
    void setTitle(const QString& title);
    std::optional<QColor> wash(const LumoEnvironment& env) const;
    QSize sizeHint() const override;
    static LumoTextStyle textStyle();

protected:
    void paintControl(QPainter& p, const LumoEnvironment& env) override;

private:
    std::optional<LumoSymbolName> symbol_;
};

// A selectable card: the content padded 16 on a pane-glass rounded rectangle, full width, with
// hover and press washes, a 2-point key ring inside its edge when selected, and a 0.98 press.
class LumoCardButton : public LumoControl {
public:
    LumoCardButton(QWidget* content, bool selected, double radius, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    QWidget* content() const { return content_; }
    std::optional<QColor> wash(const LumoEnvironment& env) const;
    QSize sizeHint() const override;
    bool lumoSelected() const override { return selected_; }

protected:
    void paintControl(QPainter& p, const LumoEnvironment& env) override;
    void resizeEvent(QResizeEvent*) override;
    QPainterPath hitShape() const override;
    double pressedScale() const override;
    const LumoMotionPhase& pressDownPhase() const override;
    const LumoMotionPhase& pressUpPhase() const override;
    bool dimsWhenDisabled() const override { return false; }

private:
    QWidget* content_;
    bool selected_;
    double radius_;
};

// Lays the hover tint, in a rounded shape, over target while the pointer is over it (or a container
// forces hover); it never takes clicks. Returns the overlay (a child of target).
QWidget* lumoHoverHighlight(QWidget* target, double cornerRadius);

// Shows the pointing-hand cursor while the pointer is over target; leaving restores the previous
// cursor. With enabled false nothing is pushed or popped.
void lumoPointingHand(QWidget* target, bool enabled);

}  // namespace tandril::lumo
