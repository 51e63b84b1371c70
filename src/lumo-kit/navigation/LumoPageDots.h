#pragma once
// The page indicator: one capsule per page, the current one wider, done pages filled like it and
// pages to come faint; from 8 pages on only a window around the current page shows, its edges
// shrinking away. A click before or after the current dot asks for the previous or next page.
// Main thread only; onIndexChange runs there.

#include "lumo-kit/controls/LumoControl.h"

#include <functional>
#include <set>
#include <vector>

namespace tandril::lumo {

struct LumoPageDotsGeometry {
    static constexpr int roomy = 7;
    static constexpr int maxCount = 10;
    static constexpr double dot = 8, currentWidth = 20, cell = 16, currentCell = 28, height = 26, margin = 16;

    static double scale(int i, int index, int count);
    // The cell width of every dot, in page order ("slots" is a Qt keyword).
    static std::vector<double> cellWidths(int index, int count);
    static QString value(int index, int count, const std::set<int>& done);
    static int target(int from, int count, double delta, double speed, double commitAt, double velocity);
    // The current dot's centre from the row's leading edge, and the row's width.
    static double currentCentre(int index, int count);
    static double rowWidth(int index, int count);
};

class LumoPageDots : public QWidget, public LumoAccessibleInfo {
public:
    LumoPageDots(int count, int index, std::set<int> done, std::function<void(int)> onIndexChange = {},
                 QWidget* parent = nullptr);
    // The first doneFirst pages are done.
    static std::set<int> doneFirst(int doneFirst, int count);

    int count() const { return count_; }
    int index() const { return index_; }
    // The caller's new index (clamped).
    void setIndex(int index);
    // The caller's new set of done pages.
    void setDone(std::set<int> done);
    const std::set<int>& done() const { return done_; }
    QSizeF dotSize(int i) const;
    QColor fill(int i, const LumoEnvironment& env) const;
    // Dot i's rectangle in widget coordinates (empty when hidden).
    QRectF dotRect(int i) const;
    bool interactive() const { return count_ >= 2 && bool(onIndexChange_); }
    void step(bool forward);

    QSize sizeHint() const override;
    QAccessible::Role lumoRole() const override { return QAccessible::Indicator; }
    QString lumoValue() const override { return LumoPageDotsGeometry::value(index_, count_, done_); }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    void ask(int page);
    bool rtl() const { return layoutDirection() == Qt::RightToLeft; }

    int count_, index_;
    std::set<int> done_;
    std::function<void(int)> onIndexChange_;
};

}  // namespace tandril::lumo
