#pragma once
// Desktop buttons: the capsule text button in four kinds and three heights, the round glyph
// buttons, the small close button and the circular glass icon button.

#include "lumo-kit/controls/LumoControl.h"
#include "lumo-kit/glyphs/LumoSymbolName.h"

#include <optional>

namespace tandril::lumo {

// The background of glass and danger desktop buttons and of the glass round button: raised fill,
// rim and pane-button shadow on a pane; the glass or the control fill on the page and on floats.
struct LumoDesktopButtonSurface {
    static void paint(QPainter& p, const QRectF& rect, double radius, LumoGlassState state, bool glassOffPane,
                      const LumoEnvironment& env);
    // The ink on that surface.
    static QColor ink(const QColor& offPane, const QColor& onPane, const LumoEnvironment& env) {
        return env.surface == LumoSurface::pane ? onPane : offPane;
    }
};

class LumoDesktopButton : public LumoControl {
public:
    enum class Kind { glass, primary, ghost, danger };
    enum class Size { regular, dialog, large };
    enum class Tint { ink2, key };
    static double heightFor(Size size) { return size == Size::regular ? 24 : size == Size::dialog ? 28 : 32; }

    LumoDesktopButton(const QString& title, Kind kind = Kind::glass, Size size = Size::regular,
                      std::optional<double> width = std::nullopt, Tint tint = Tint::ink2, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }
    Size buttonSize() const { return size_; }
    std::optional<double> fixedWidth() const { return width_; }
    Tint tint() const { return tint_; }
    // Horizontal padding on each side: none with a fixed width, 4 for ghost, 12 regular, 16 else.
    double padding() const;
    // The ink the label is drawn in right now.
    QColor ink(const LumoEnvironment& env) const;
    // A glyph before the title, in a square of `side` points and in the title's ink.
    void setLeadingSymbol(LumoSymbolName symbol, double side, double weight);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr double symbolGap = 4;  // between a leading glyph and the title

protected:
    void paintControl(QPainter& p, const LumoEnvironment& env) override;

private:
    struct Leading {
        LumoSymbolName symbol;
        double side, weight;
    };
    Kind kind_;
    Size size_;
    std::optional<double> width_;
    Tint tint_;
    std::optional<Leading> leading_;
};

// A glyph in a circle: glass (30 across) or primary (28).
class LumoDesktopRoundButton : public LumoControl {
public:
    enum class Kind { glass, primary };
    static double diameter(Kind kind) { return kind == Kind::glass ? 30 : 28; }

    // label is the accessibility label and the help tag.
    LumoDesktopRoundButton(LumoSymbolName symbol, double symbolSize, double symbolWeight, const QString& label,
                           Kind kind = Kind::glass, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QColor ink(const LumoEnvironment& env) const;

protected:
    void paintControl(QPainter& p, const LumoEnvironment& env) override;
    QPainterPath hitShape() const override;

private:
    LumoSymbolName symbol_;
    double symbolSize_, symbolWeight_;
    Kind kind_;
};

// A cross in a 20-point circle of control fill.
class LumoDesktopCloseButton : public LumoControl {
public:
    static constexpr double diameter = 20;
    static constexpr double symbolSize = 10;

    LumoDesktopCloseButton(const QString& label, std::function<void()> action, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {int(diameter), int(diameter)}; }
    QColor ink(const LumoEnvironment& env) const;

protected:
    void paintControl(QPainter& p, const LumoEnvironment& env) override;
    QPainterPath hitShape() const override;
};

// A 32-point circle of glass around one glyph; clicks count only inside the circle.
class LumoGlassIconButton : public LumoControl {
public:
    LumoGlassIconButton(LumoSymbolName symbol, double symbolSize, double symbolWeight, const QString& label,
                        QWidget* parent = nullptr);
    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintControl(QPainter& p, const LumoEnvironment& env) override;
    QPainterPath hitShape() const override;

private:
    LumoSymbolName symbol_;
    double symbolSize_, symbolWeight_;
};

}  // namespace tandril::lumo
