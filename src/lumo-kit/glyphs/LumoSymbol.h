#pragma once
// The glyph set: 158 named glyphs, each a list of outline parts on a 24 × 24 grid, drawn at any
// size and stroke weight in the caller's colour. Knockout parts erase what earlier parts painted,
// inside the glyph's own layer only.

#include "lumo-kit/controls/LumoControl.h"
#include "lumo-kit/glyphs/LumoSymbolName.h"

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>

#include <optional>
#include <string_view>
#include <vector>

class QPainter;

namespace tandril::lumo {

struct LumoSymbolNames {
    static std::optional<LumoSymbolName> fromRaw(std::string_view raw);
    static std::string_view rawValue(LumoSymbolName name);
    static const std::vector<LumoSymbolName>& allCases();
};

struct LumoSymbolPart {
    std::vector<double> points;  // x0 y0, then c1x c1y c2x c2y x y per cubic segment, design units
    bool closed = false;
    bool fill = false;
    bool ink = false;
    bool knockout = false;
    double knockoutWidth = 1.5;
    bool operator==(const LumoSymbolPart&) const = default;
};

struct LumoSymbolData {
    // The parts of a glyph in drawing order; a new list on each call, never empty.
    static std::vector<LumoSymbolPart> parts(LumoSymbolName name);
};

struct LumoSymbol {
    // The part's path at scale points per design unit; fewer than 2 numbers give an empty path,
    // numbers after the last whole segment are ignored.
    static QPainterPath path(const LumoSymbolPart& part, double scale);
    // Draws the glyph centred in rect (side = the shorter side) with strokes weight design units
    // wide. A size or weight that is not positive and finite draws nothing.
    static void paint(QPainter& p, const QRectF& rect, LumoSymbolName name, double weight, const QColor& color);
};

// The outline of a glyph as one path (its inked, non-knockout parts) at the top-left of rect,
// scaled by its shorter side; the check mark that draws itself is a trimmed stroke of it.
struct LumoSymbolShape {
    explicit LumoSymbolShape(LumoSymbolName n) : name(n) {}
    LumoSymbolName name;
    QPainterPath path(const QRectF& rect) const;
    // The first fraction of the outline's length, counted along the parts in order.
    QPainterPath trimmed(const QRectF& rect, double fraction) const;
};

// A glyph as a view: size × size points, drawn in its colour (the foreground), hidden from
// accessibility.
class LumoSymbolView : public QWidget, public LumoAccessibleInfo {
public:
    LumoSymbolView(LumoSymbolName name, double size, double weight, QWidget* parent = nullptr);
    LumoSymbolName name() const { return name_; }
    double size() const { return size_; }
    double weight() const { return weight_; }
    void setSize(double size);
    void setWeight(double weight);
    // A fixed colour, kept whatever the appearance.
    void setColor(const QColor& color);
    // The ink of `role` in the theme where the view sits, read at each paint, so the glyph follows a
    // change of appearance; without a call to either, the view draws in the theme's ink.
    void setInk(LumoInkRole role);
    QSize sizeHint() const override;
    bool lumoHidden() const override { return true; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    LumoSymbolName name_;
    double size_;
    double weight_;
    std::optional<QColor> color_;
    LumoInkRole ink_ = LumoInkRole::ink;
};

}  // namespace tandril::lumo
