#pragma once
// One bar of a timeline as a button: a rounded bar on the "color-float" base in the colours of its
// style (planned in its accent, done dimmed with a check, waiting with a dashed warning outline and
// an hourglass), the title truncated on one line, the hover and press layers, and a ring while it is
// the timeline's selection. The bar never grows to fit its title. Main thread only; clicks are
// reported there.

#include "lumo-kit/controls/LumoControl.h"
#include "lumo-kit/glyphs/LumoSymbolName.h"
#include "lumo-kit/views/LumoTimelineLayout.h"

#include <optional>

namespace tandril::lumo {

// What a bar of a style draws with in a theme.
struct LumoTimelineBarLook {
    static constexpr double cornerRadius = 8;
    static constexpr double inset = 8;
    static constexpr double glyphSpacing = 4;
    static constexpr double glyphWeight = 2;

    QColor base;    // "color-float", else the float token
    QColor fill;
    QColor stroke;  // 1 point inside the edge
    bool dashed = false;  // 4 on, 2 off
    std::optional<LumoSymbolName> glyph;
    QColor glyphColor;
    QColor titleColor;

    static LumoTimelineBarLook of(const LumoTimelineBar& bar, const LumoEnvironment& env);
};

class LumoTimelineBarButton : public LumoControl {
public:
    LumoTimelineBarButton(LumoTimelineBar bar, double width, bool selected, QWidget* parent = nullptr);

    const LumoTimelineBar& bar() const { return bar_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    // The state layer now: pressed wins over hover; the hover layer fades with the hover motion.
    std::optional<QColor> stateLayer(const LumoEnvironment& env) const;
    // Where the title goes (after the glyph), in the bar's coordinates.
    QRectF titleRect() const;
    QRectF glyphRect() const;

    QSize sizeHint() const override;
    bool lumoSelected() const override { return selected_; }
    QString lumoValue() const override;

protected:
    void paintControl(QPainter& p, const LumoEnvironment& env) override;
    QPainterPath hitShape() const override;
    double pressedScale() const override { return 1; }
    void keyPressEvent(QKeyEvent* e) override;

private:
    LumoTimelineBar bar_;
    double width_;
    bool selected_;
};

}  // namespace tandril::lumo
