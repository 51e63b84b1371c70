#pragma once
// The content of a small floating list: a 360-point panel with a title line and either a scrolling
// list of rows (capped in height) or an empty state; section headers; the rows themselves; and the
// popover's surface colour. Main thread only; a row's action runs there.

#include "lumo-kit/controls/LumoControl.h"
#include "lumo-kit/glyphs/LumoSymbolName.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace tandril::lumo {

// The height cap around the list: the child's ideal height, or max when that is taller.
struct LumoCappedHeight {
    double max = 0;
    // The size reported for a child of the given ideal size (none: no child) under a proposed width.
    QSizeF size(const std::optional<QSizeF>& child, std::optional<double> proposedWidth) const;
};

class LumoPopoverSectionHeader : public QWidget, public LumoAccessibleInfo {
public:
    LumoPopoverSectionHeader(const QString& title, bool first, QWidget* parent = nullptr);
    QString title() const { return title_; }
    // Where the text sits, in header coordinates.
    QRectF textRect() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {16, sizeHint().height()}; }
    QAccessible::Role lumoRole() const override { return QAccessible::Heading; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString title_;
    bool first_;
};

class LumoPopoverEmpty : public QWidget, public LumoAccessibleInfo {
public:
    LumoPopoverEmpty(LumoSymbolName symbol, const QString& title, const QString& message, QWidget* parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {360, heightForWidth(360)}; }
    QAccessible::Role lumoRole() const override { return QAccessible::StaticText; }
    // The glyph circle, in the view's coordinates.
    QRectF glyphRect() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double textWidth(double width) const { return std::max(0.0, width - 48); }
    LumoSymbolName symbol_;
    QString title_, message_;
};

class LumoPopoverRow : public LumoControl {
public:
    struct Options {
        std::optional<QString> detail = {};
        std::optional<QString> meta = {};
        std::optional<LumoSymbolName> symbol = {};
        // Absent: no unread column; false: the column with an invisible dot; true: the dot.
        std::optional<bool> unread = {};
        bool struck = false;
        // The detail's line limit; below 1 means no limit.
        long long detailLines = 1;
        bool accessoryBelow = false;
    };
    // The row takes ownership of accessory (may be null). Without an action the row is not a button.
    LumoPopoverRow(const QString& title, Options options, std::function<void()> action, QWidget* accessory = nullptr,
                   QWidget* parent = nullptr);

    // Pressed wins over hovered; a row without an action is never filled.
    static QColor fill(bool hasAction, bool hovered, bool pressed, LumoColorScheme scheme);
    QColor currentFill(const LumoEnvironment& env) const;
    // The spoken label: "Unread", "Undone", title, detail, meta (absent and empty ones left out).
    static QString accessibilityLabel(const QString& title, const Options& options);

    bool hasAction() const { return bool(action_); }
    const Options& options() const { return options_; }
    QWidget* accessory() const { return accessory_; }
    // Where the parts sit, in row coordinates, for the current width.
    QRectF titleRect() const;
    QRectF metaRect() const;
    QRectF detailRect() const;
    QRectF dotRect() const;
    QRectF glyphRect() const;
    double accessoryIndent() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {80, heightForWidth(80)}; }
    QAccessible::Role lumoRole() const override { return hasAction() ? QAccessible::Button : QAccessible::StaticText; }

protected:
    void paintControl(QPainter& p, const LumoEnvironment& env) override;
    double pressedScale() const override { return 1; }
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    struct Geometry {
        QRectF main, dot, glyph, title, meta, detail, accessory;
        double height = 0;
        int titleLines = 1, detailLines = 0;
    };
    Geometry layoutFor(double width) const;
    int detailLimit() const;

    QString title_;
    Options options_;
    std::function<void()> action_;
    QWidget* accessory_ = nullptr;
};

// The panel: title line (with the caller's trailing widget), then the list or the empty content.
class LumoPopoverPanel : public QWidget {
public:
    // 17 × 1.294 + 16 + 8: computed from the title's style, never measured.
    static double headerHeight();
    static double listCap() { return 480 - headerHeight(); }

    // The panel takes ownership of trailing, rows and empty (each may be null).
    LumoPopoverPanel(const QString& title, bool isEmpty, QWidget* trailing, std::vector<QWidget*> rows,
                     QWidget* empty = nullptr, QWidget* parent = nullptr);

    QString title() const { return title_; }
    bool isEmptyState() const { return isEmpty_; }
    QScrollArea* list() const { return list_; }
    QWidget* emptyContent() const { return empty_; }
    QWidget* trailing() const { return trailing_; }
    // The title line's height as laid out (the title or the trailing widget, whichever is taller).
    double titleLineHeight() const;
    QRectF titleRect() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void place();
    double rowsHeight() const;

    QString title_;
    bool isEmpty_;
    QWidget* trailing_ = nullptr;
    QWidget* empty_ = nullptr;
    QScrollArea* list_ = nullptr;
    QWidget* listContent_ = nullptr;
    std::vector<QWidget*> rows_;
};

// The popover's surface: the theme's float-sheet colour (token fallback), 94% opaque unless reduce
// transparency is on. No blur, rim, shadow or corners of its own. Holds one child filling it.
class LumoPopoverGlass : public QWidget {
public:
    static QColor color(const LumoEnvironment& env);
    // Wraps content (taking ownership); a top-level glass gets a translucent window so the
    // colour's own alpha shows where a compositor runs.
    explicit LumoPopoverGlass(QWidget* content, QWidget* parent = nullptr);
    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QWidget* content_;
};

}  // namespace tandril::lumo
