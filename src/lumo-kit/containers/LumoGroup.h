#pragma once
// The settings-style grouped box: an optional header caption, a rounded pane-glass box stacking the
// caller's rows with 1-point separators between them, and an optional footer caption. Rows tell the
// box whether they show a highlight pill (LumoHighlightReporter); the box hides the separators next
// to a highlighted row. Main thread only.

#include "lumo-kit/controls/LumoControl.h"
#include "lumo-kit/tokens/LumoTextStyle.h"

#include <QWidget>

#include <optional>
#include <set>
#include <vector>

class QVBoxLayout;

namespace tandril::lumo {

// Implemented by any widget that shows a highlight pill (hovered, pressed or selected).
class LumoHighlightReporter {
public:
    virtual ~LumoHighlightReporter() = default;
    virtual bool lumoReportsHighlight() const = 0;
};

struct LumoRowHighlight {
    // Whether a row counts as highlighted: it or any widget inside it reports a highlight (logical
    // or; a row that reports nothing counts as not highlighted).
    static bool reported(const QWidget* row);
    // A reporter calls this when its highlight may have changed: every box around it repaints.
    static void changed(QWidget* reporter);
};

struct LumoGroupMetrics {
    // 44 for rows with an icon tile (row margin 12 + tile 24 + spacing 8), else 12.
    static double separatorInset(bool iconRows) { return iconRows ? 44 : 12; }
    // Whether the separator below child index shows, given the children's ids and the highlighted ids.
    template <typename Id>
    static bool separatorVisible(int index, const std::vector<Id>& ids, const std::set<Id>& highlighted) {
        if (index < 0 || index + 1 >= int(ids.size())) return false;
        if (highlighted.count(ids[size_t(index)])) return false;
        return !highlighted.count(ids[size_t(index) + 1]);
    }
};

// A caption in a text style and the theme's ink-3 colour, shown verbatim; a heading caption is
// announced as a heading.
class LumoCaption : public QWidget, public LumoAccessibleInfo {
public:
    LumoCaption(const QString& text, const LumoTextStyle& style, bool heading, QWidget* parent = nullptr);
    QString text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {24, sizeHint().height()}; }
    // A caption wraps: as many lines as its text takes at the width it is given.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QAccessible::Role lumoRole() const override { return heading_ ? QAccessible::Heading : QAccessible::StaticText; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    int lines(double width) const;
    QString text_;
    LumoTextStyle style_;
    bool heading_;
};

// The box: rows one below the other, 4 points of padding above and below, separators in the
// 1-point gaps (a hidden separator keeps its height, so rows never shift).
class LumoGroupBox : public QWidget {
public:
    static constexpr double radius = 18;
    LumoGroupBox(double inset, QWidget* parent = nullptr);
    void addRow(QWidget* row);
    int rowCount() const { return int(rows_.size()); }
    QWidget* row(int i) const { return rows_[size_t(i)]; }
    int separatorCount() const { return std::max(0, rowCount() - 1); }
    bool separatorVisible(int index) const;
    QRectF separatorRect(int index) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void childEvent(QChildEvent*) override;

private:
    double inset_;
    QVBoxLayout* layout_;
    std::vector<QWidget*> rows_;
};

class LumoGroup : public QWidget {
public:
    LumoGroup(std::optional<QString> header, std::optional<QString> footer, bool iconRows = false,
              QWidget* parent = nullptr);
    // The box takes the row (and its ownership); rows are shown in the order added.
    void addRow(QWidget* row) { box_->addRow(row); }
    LumoGroupBox* box() const { return box_; }
    LumoCaption* header() const { return header_; }
    LumoCaption* footer() const { return footer_; }

private:
    LumoCaption* header_ = nullptr;
    LumoGroupBox* box_;
    LumoCaption* footer_ = nullptr;
};

}  // namespace tandril::lumo
