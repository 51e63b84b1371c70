#pragma once
// The device menu's own highlight, which its device rows wear, and the clickable cause line, whose
// highlight and focus ring reach beyond its text while the text stays lined up with the lines
// around it.

#include "lumo-kit/controls/LumoControl.h"

#include <QPainterPath>
#include <QPointer>
#include <QRectF>

#include <optional>

namespace tandril {

// The highlight both buttons draw: a rounded rectangle concentric with the group box, 10 points.
struct MenuHighlight {
    static double radius();
    static QPainterPath shape(const QRectF& rect);
    // Pressed wins, then selected, then hovered (scaled by hover, 0 to 1, while it animates).
    static QColor fill(bool selected, double hover, bool pressed, lumo::LumoColorScheme scheme);
};

// Where a cause button's parts lie, in the coordinates of its layout frame (origin at the label's
// leading edge). The layout frame is the label plus 8 points at the trailing edge and is as high as
// the highlight less 4 points above and below; the highlight is at least 24 points high and reaches
// 8 points before and after the label; the focus ring is 2 points wide, 2 points outside it.
struct CauseButtonGeometry {
    QRectF layout;
    QRectF label;
    QRectF highlight;
    QRectF ringStroke;  // the centre line of the ring's stroke
    QRectF widget;      // everything the button paints
    static CauseButtonGeometry forLabel(QSizeF label);
};

// "Draw the focus ring of every cause button below this widget": set on an ancestor; off by default.
void setCauseShowsFocus(QWidget* widget, std::optional<bool> on);
bool causeShowsFocus(const QWidget* widget);

// The clickable cause line. It is a sibling of the slot that holds its place in a layout: place it
// with `placeIn`, which puts the label at the slot's top-left and lets the highlight overhang.
class CauseButton : public lumo::LumoControl {
public:
    explicit CauseButton(QWidget* label, QWidget* parent = nullptr);
    QWidget* label() const { return label_; }
    CauseButtonGeometry parts() const;
    // The size the button takes in a layout.
    QSize layoutSize() const;
    void placeIn(const QRect& layoutFrame);
    bool ringShown() const;
    bool hoverShown() const { return hoveredLook(); }
    QColor currentFill() const;
    QSize sizeHint() const override;

protected:
    void paintControl(QPainter& p, const lumo::LumoEnvironment& env) override;
    QPainterPath hitShape() const override;
    double pressedScale() const override { return 1; }
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;

private:
    QPointF origin() const;  // the layout frame's origin in widget coordinates
    QWidget* label_;
};

// Holds a cause button's place in a layout and keeps the button, a sibling above it, placed.
class CauseButtonSlot : public QWidget {
public:
    CauseButtonSlot(CauseButton* button, QWidget* parent);
    CauseButton* button() const { return button_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent* e) override;

private:
    void place();
    QPointer<CauseButton> button_;
};

}  // namespace tandril
