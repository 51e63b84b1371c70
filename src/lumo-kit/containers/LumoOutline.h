#pragma once
// Outline tables: fixed-width value columns that line up under a heading row, collapsible sections
// with a disclosure row above a grouped box, and the row highlight pill for rows that are not
// buttons. The expansion flag belongs to the caller (read and written through LumoFlag); an
// Alt-click (the desktop's Option) asks the caller to expand or collapse every section instead.
// Main thread only; the flag's setter and onToggleAll run there, synchronously, inside the toggle's
// motion transaction.

#include "lumo-kit/containers/LumoGroup.h"
#include "lumo-kit/motion/LumoAnimator.h"

#include <functional>
#include <optional>
#include <vector>

namespace tandril::lumo {

struct LumoOutlineColumn {
    enum class Width { compact, regular, wide };
    enum class Align { leading, center, trailing };
    QString title;
    Width width = Width::regular;
    Align align = Align::leading;
    static double points(Width w) { return w == Width::compact ? 40 : w == Width::regular ? 56 : 72; }
    static Qt::Alignment alignment(Align a) {
        return (a == Align::leading ? Qt::AlignLeft : a == Align::center ? Qt::AlignHCenter : Qt::AlignRight) |
               Qt::AlignVCenter;
    }
    bool operator==(const LumoOutlineColumn&) const = default;
};

enum class LumoOutlineTone { quiet, strong, critical };

struct LumoOutlineValue {
    std::optional<QString> text;
    LumoOutlineTone tone = LumoOutlineTone::quiet;
    std::optional<QString> accessibilityLabel;
    static LumoOutlineValue blank() { return {}; }
    bool operator==(const LumoOutlineValue&) const = default;
    // What assistive technologies read after the column title.
    QString spoken() const { return accessibilityLabel.value_or(text.value_or(QString())); }
};

struct LumoOutlineMetrics {
    static constexpr double columnGap = 12;
    static double disclosureSize();  // the secondary text size (13)
    static double indent();          // disclosureSize + 8 (21)
    // Alt held and the caller offers expand-all; other modifiers are not looked at.
    static bool togglesAll(Qt::KeyboardModifiers modifiers, bool hasToggleAll) {
        return hasToggleAll && modifiers.testFlag(Qt::AltModifier);
    }
    static double columnsWidth(const std::vector<LumoOutlineColumn>& columns);
};

// One cell of a strip: a value drawn by tone, truncated on one line inside its column.
class LumoOutlineCell : public QWidget, public LumoAccessibleInfo {
public:
    LumoOutlineCell(const LumoOutlineColumn& column, const LumoOutlineValue& value, QWidget* parent);
    const LumoOutlineValue& value() const { return value_; }
    QColor inkColor(const LumoEnvironment& env) const;
    LumoFontWeight weight() const { return value_.tone == LumoOutlineTone::strong ? LumoFontWeight::semibold : LumoFontWeight::regular; }
    QAccessible::Role lumoRole() const override { return QAccessible::StaticText; }
    bool lumoHidden() const override { return !value_.text; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    LumoOutlineColumn column_;
    LumoOutlineValue value_;
};

// The strip of cells a row places at its trailing end: always columnsWidth wide, never squeezed.
class LumoOutlineCells : public QWidget {
public:
    LumoOutlineCells(std::vector<LumoOutlineColumn> columns, std::vector<LumoOutlineValue> values,
                     QWidget* parent = nullptr);
    const std::vector<LumoOutlineCell*>& cells() const { return cells_; }
    QSize sizeHint() const override;

private:
    std::vector<LumoOutlineColumn> columns_;
    std::vector<LumoOutlineCell*> cells_;
};

// The heading row: the label column's heading at the leading side (moved in by leadingInset) and
// the column titles at the trailing end, each over its column; announced as one heading.
class LumoOutlineHeadingRow : public QWidget, public LumoAccessibleInfo {
public:
    LumoOutlineHeadingRow(std::optional<QString> primary, std::vector<LumoOutlineColumn> columns, double leadingInset,
                          QWidget* parent = nullptr);
    // Column i's frame in row coordinates (the title is drawn at full length, aligned in it).
    QRectF columnRect(int i) const;
    QRectF primaryRect() const;
    QSize sizeHint() const override;
    QAccessible::Role lumoRole() const override { return QAccessible::Heading; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::optional<QString> primary_;
    std::vector<LumoOutlineColumn> columns_;
    double leadingInset_;
};

// The caller's boolean: read and written, never stored here.
struct LumoFlag {
    std::function<bool()> get;
    std::function<void(bool)> set;
};

// The small chevron: right when collapsed, a quarter turn clockwise (down) when expanded, turned
// with the symbol-morph motion. Decoration: hidden from assistive technologies.
class LumoDisclosureIndicator : public QWidget, public LumoAccessibleInfo {
public:
    explicit LumoDisclosureIndicator(bool expanded, QWidget* parent = nullptr);
    void setExpanded(bool expanded);
    bool expanded() const { return expanded_; }
    double angle() const { return angle_.value(); }  // degrees, 0 to 90
    bool lumoHidden() const override { return true; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool expanded_;
    LumoAnimatedValue angle_;
};

class LumoDisclosureRow : public LumoControl, public LumoHighlightReporter {
public:
    enum class Style { section, row };
    struct Options {
        std::optional<QColor> dot = {};
        std::optional<int> count = {};
        std::optional<QString> detail = {};
        Style style = Style::row;
        std::function<void(bool)> onToggleAll = {};  // empty: no expand-all
        QWidget* trailing = nullptr;             // the row takes ownership
    };
    LumoDisclosureRow(const QString& title, LumoFlag isExpanded, Options options, QWidget* parent = nullptr);

    // Reads the caller's flag again (after the caller changed it elsewhere, for example expand-all).
    void refresh();
    bool expanded() const { return expanded_; }
    LumoDisclosureIndicator* indicator() const { return indicator_; }
    QRectF titleRect() const { return laidOut().title_; }
    QString accessibleHint() const;
    bool lumoReportsHighlight() const override;
    QSize sizeHint() const override;
    QAccessible::Role lumoRole() const override { return QAccessible::Button; }
    QString lumoValue() const override { return expanded_ ? QStringLiteral("Expanded") : QStringLiteral("Collapsed"); }

protected:
    void paintControl(QPainter& p, const LumoEnvironment& env) override;
    QPainterPath hitShape() const override;
    double pressedScale() const override { return 1; }
    bool dimsWhenDisabled() const override { return options_.style == Style::row; }
    void resizeEvent(QResizeEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyReleaseEvent(QKeyEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void toggle();
    void layoutParts();
    const LumoDisclosureRow& laidOut() const;
    QRectF lineRect() const;
    LumoTextStyle titleStyle() const;
    std::optional<LumoFontWeight> titleWeight() const;

    QString titleText_;
    LumoFlag flag_;
    Options options_;
    bool expanded_ = false;
    std::optional<Qt::KeyboardModifiers> clickModifiers_;
    LumoDisclosureIndicator* indicator_;
    QRectF dot_, title_, count_, detail_;
    QSize laidOutSize_;
};

// A disclosure row above a grouped box holding an optional heading row and the caller's rows; the
// box shows only while the section is expanded.
class LumoOutlineSection : public QWidget {
public:
    struct Options {
        std::optional<QColor> dot = {};
        std::optional<int> count = {};
        std::optional<QString> detail = {};
        std::optional<QString> primaryHeading = {};
        std::vector<LumoOutlineColumn> columns = {};
        double headingInset = 0;
        std::function<void(bool)> onToggleAll = {};
        QWidget* trailing = nullptr;
    };
    LumoOutlineSection(const QString& title, LumoFlag isExpanded, Options options, QWidget* parent = nullptr);
    void addRow(QWidget* row) { group_->addRow(row); }
    void refresh();
    LumoDisclosureRow* disclosure() const { return row_; }
    LumoGroup* group() const { return group_; }
    LumoOutlineHeadingRow* heading() const { return heading_; }

private:
    LumoFlag flag_;
    LumoDisclosureRow* row_;
    LumoGroup* group_;
    LumoOutlineHeadingRow* heading_ = nullptr;
};

// The list-row pill for a row that is not a button: selected, or hovered (pointer or forced by a
// container); no pressed state. Wraps the caller's content and reports the pill to its box.
class LumoHighlightRow : public QWidget, public LumoHighlightReporter {
public:
    LumoHighlightRow(QWidget* content, bool selected, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool selected() const { return selected_; }
    QColor pillColor(const LumoEnvironment& env) const;
    bool lumoReportsHighlight() const override;
    void setPointerInside(bool inside);

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    bool selected_;
    bool hovered_ = false;
    LumoAnimatedValue hover_;
};

}  // namespace tandril::lumo
