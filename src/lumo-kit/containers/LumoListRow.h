#pragma once
// The row of a grouped box: optional icon tile, title with optional subtitle, and at the trailing end
// an optional value, accessory widget and chevron. A row with an action is a button that shows a
// rounded pill while hovered, pressed or selected; a row without one shows the pill only while
// selected. Either reports its pill to the surrounding box. Main thread only; action runs there.

#include "lumo-kit/containers/LumoGroup.h"
#include "lumo-kit/glyphs/LumoSymbolName.h"

#include <functional>
#include <optional>

namespace tandril::lumo {

class LumoGlyphTile;

struct LumoListRowMetrics {
    static constexpr double titleInsetWithIcon = 44;
    static constexpr double highlightRadius = 14;
    static QPainterPath highlightShape(const QRectF& rect);
    // Pressed wins over selected, selected over hovered; none gives transparent.
    static QColor fill(bool selected, bool hovered, bool pressed, LumoColorScheme scheme);
    // The pill's rectangle in a row: full height, 4 points short of each side.
    static QRectF pillRect(const QRectF& row) { return row.adjusted(4, 0, -4, 0); }
};

class LumoListRow : public LumoControl, public LumoHighlightReporter {
public:
    struct Options {
        std::optional<QString> subtitle = {};
        std::optional<LumoSymbolName> icon = {};
        std::optional<QString> value = {};
        bool chevron = false;
        bool selected = false;
        std::function<void()> action = {};  // empty: a static row
        QWidget* accessory = nullptr;  // the row takes ownership
    };
    LumoListRow(const QString& title, Options options, QWidget* parent = nullptr);

    bool interactive() const { return bool(options_.action); }
    bool selected() const { return options_.selected; }
    void setSelected(bool selected);
    // A new subtitle (none: the title alone), read out with the title.
    void setSubtitle(std::optional<QString> subtitle);
    // The pill colour for the current state (transparent when none shows).
    QColor pillColor(const LumoEnvironment& env) const;
    bool lumoReportsHighlight() const override;

    // Where the parts sit, in row coordinates.
    QRectF titleRect() const { return laidOut().title_; }
    QRectF valueRect() const { return laidOut().value_; }
    QRectF chevronRect() const { return laidOut().chevron_; }
    QWidget* accessory() const { return options_.accessory; }
    LumoGlyphTile* iconTile() const { return tile_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The subtitle wraps over as many lines as it needs at the row's width, so the row's height
    // follows its width.
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    // How many lines the subtitle takes as laid out now (0 without one).
    int subtitleLineCount() const { return laidOut().subtitleLines_; }
    QRectF subtitleRect() const { return laidOut().subtitle_; }
    QAccessible::Role lumoRole() const override {
        return interactive() ? QAccessible::Button : QAccessible::StaticText;
    }
    bool lumoSelected() const override { return options_.selected; }

protected:
    void paintControl(QPainter& p, const LumoEnvironment& env) override;
    QPainterPath hitShape() const override;
    // Along the row's rounded highlight, inside the group's rounded edge, not its square bounds.
    QPainterPath focusShape() const override;
    double pressedScale() const override { return 1; }
    void resizeEvent(QResizeEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void changeEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    double textWidth(double rowWidth) const;
    int subtitleLines(double rowWidth) const;
    double contentHeight(double rowWidth) const;
    int rowHeight(double rowWidth) const;
    void layoutParts();
    void speak();
    // The parts placed for the current size (a hidden row gets no resize event).
    const LumoListRow& laidOut() const;
    void reportChange();

    QString titleText_;
    Options options_;
    LumoGlyphTile* tile_ = nullptr;
    QRectF title_, subtitle_, value_, chevron_;
    int subtitleLines_ = 0;
    bool lastReport_ = false;
    QSize laidOutSize_;
};

}  // namespace tandril::lumo
