#pragma once
// The small pieces the setup pages are made of: texts in the design system's styles, glass panes,
// the numbered step marker, the QR code view and a plain button that wraps a whole row or tile.

#include <functional>
#include <optional>
#include <string>

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include "lumo-kit/controls/LumoControl.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoGlassTheme.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoTextStyle.h"

namespace tandril::onboarding {

// A plain-text label in a style and ink; wrapping labels grow to show every line.
QLabel* text(const QString& text, const lumo::LumoTextStyle& style, lumo::LumoInkRole ink = lumo::LumoInkRole::ink,
             std::optional<lumo::LumoFontWeight> weight = std::nullopt, bool wrap = false, QWidget* parent = nullptr);
// The stage heading (announced as a heading) and the line under it.
QWidget* title(const QString& text, QWidget* parent = nullptr);
QLabel* subtitle(const QString& text, QWidget* parent = nullptr);

// A glass pane behind its children, in a rounded rectangle.
class GlassPane : public QWidget {
public:
    GlassPane(double radius, std::optional<lumo::LumoColorToken> tint = std::nullopt, double tintOpacity = 0.1,
              bool paneFill = true, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double radius_;
    std::optional<lumo::LumoColorToken> tint_;
    double tintOpacity_;
    bool paneFill_;
};

// A solid or glass rounded fill behind its children (the QR code's white, the key tile).
class FilledBox : public QWidget {
public:
    FilledBox(QColor fill, double radius, QWidget* parent = nullptr);
    void setFill(QColor fill);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor fill_;
    double radius_;
};

// A picture assistive technologies skip.
class Decoration : public QWidget, public lumo::LumoAccessibleInfo {
public:
    explicit Decoration(QWidget* parent = nullptr);
    bool lumoHidden() const override { return true; }
    QAccessible::Role lumoRole() const override { return QAccessible::Graphic; }
};

// The numbered circle of a checklist row or instruction, 22 points; a check once done. Not announced.
class StepMarker : public Decoration {
public:
    StepMarker(int number, bool done, QWidget* parent = nullptr);
    bool done() const { return done_; }
    QSize sizeHint() const override { return {22, 22}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int number_;
    bool done_;
};

// A text drawn as a QR code (error correction M) without smoothing on white, inside `margin`;
// a rounded grey box when no code can be made. The image is made once per text.
class QrCodeView : public QWidget {
public:
    QrCodeView(const std::string& text, double side, double margin, double radius, QWidget* parent = nullptr);
    const QImage& image() const { return image_; }
    QSize sizeHint() const override { return {int(side_), int(side_)}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage image_;
    double side_, margin_, radius_;
};

// A button that draws nothing itself: its children (which let clicks through) are its label, and
// its whole rectangle takes clicks. Reached by Tab, never taken by a click; keyboard focus shows as
// a ring while it lasts.
class PlainButton : public QAbstractButton, public lumo::LumoAccessibleInfo {
public:
    explicit PlainButton(const QString& accessibleName, QWidget* parent = nullptr);
    bool lumoSelected() const override { return selected_; }
    // Children added later let clicks through to the button as well.
    void adopt(QWidget* child);
    void setSelectedLook(bool selected, QColor ring);
    QSize sizeHint() const override;
    // The focus ring is drawn: the button has focus the keyboard brought it.
    bool ringShown() const { return hasFocus() && keyboardFocus_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;

private:
    bool selected_ = false;
    bool keyboardFocus_ = false;
    QColor ring_;
};

}  // namespace tandril::onboarding
