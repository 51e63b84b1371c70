#pragma once
// The small glass chrome on panes: the primary (key-filled) and glass capsule buttons, the selectable
// chip, and the header row at the top of a pane. Hover, enabled state and theme come through
// LumoControl like every other control (hover shows only while enabled; lumoShowsHover forces it).
// Main thread only; actions run there.

#include "lumo-kit/controls/LumoControl.h"

#include <functional>
#include <optional>

namespace tandril::lumo {

class LumoGlassIconButton;

// The shared capsule: buttonPointer text, at least 32 high, the label inset on each side.
class LumoCapsuleButton : public LumoControl {
public:
    LumoCapsuleButton(const QString& title, double inset, QWidget* parent);
    QSize sizeHint() const override;
    QString title() const { return title_; }

protected:
    QPainterPath hitShape() const override;
    void drawLabel(QPainter& p, const QColor& ink);

private:
    QString title_;
    double inset_;
};

class LumoPrimaryButton : public LumoCapsuleButton {
public:
    explicit LumoPrimaryButton(const QString& title, QWidget* parent = nullptr) : LumoCapsuleButton(title, 16, parent) {}
    // The layer over everything: pressed, else hover, else none (never while disabled).
    std::optional<QColor> stateLayer(const LumoEnvironment& env) const;

protected:
    void paintControl(QPainter& p, const LumoEnvironment& env) override;
};

class LumoGlassButton : public LumoCapsuleButton {
public:
    explicit LumoGlassButton(const QString& title, QWidget* parent = nullptr) : LumoCapsuleButton(title, 16, parent) {}

protected:
    void paintControl(QPainter& p, const LumoEnvironment& env) override;
};

class LumoChip : public LumoCapsuleButton {
public:
    LumoChip(const QString& title, bool isSelected, std::function<void()> action, QWidget* parent = nullptr);
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    bool lumoSelected() const override { return selected_; }
    // What the chip lays down: the selected fill and its state layer, or the glass in a state.
    bool showsGlass() const { return !selected_; }
    std::optional<QColor> selectedOverlay(const LumoEnvironment& env) const;

protected:
    void paintControl(QPainter& p, const LumoEnvironment& env) override;

private:
    bool selected_;
};

// The 54-point title row of a pane: optional back button, the title (section style with a back
// button, title style without) with an optional caption, and the caller's actions at the end.
class LumoHeaderRow : public QWidget, public LumoAccessibleInfo {
public:
    // The row takes ownership of actions (may be null).
    LumoHeaderRow(const QString& title, std::optional<QString> caption, std::function<void()> back, QWidget* actions,
                  QWidget* parent = nullptr);
    LumoGlassIconButton* backButton() const { return back_; }
    QWidget* actions() const { return actions_; }
    LumoTextStyle titleStyle() const;
    QRectF titleRect() const;
    QRectF captionRect() const;
    QSize sizeHint() const override;
    QAccessible::Role lumoRole() const override { return QAccessible::Heading; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void place();
    QString title_;
    std::optional<QString> caption_;
    LumoGlassIconButton* back_ = nullptr;
    QWidget* actions_ = nullptr;
};

}  // namespace tandril::lumo
