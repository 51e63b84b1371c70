#pragma once
// Lanes of dated bars over a horizontally scrolling calendar of whole weeks (Monday to Sunday): an
// optional column of lane names on the left; on the right the week header (month names, each week's
// first day number, a badge on today), faint week lines, a line through today, and each lane's bars
// packed into rows. Every bar is a button that reports its id; the caller owns the selection and
// passes it back. The whole timeline sits on a rounded pane, and each time it comes on screen it
// scrolls so that the week before today's week is at the leading edge.
//
// The view keeps no state of its own: every change of its values lays it out afresh from the rules
// of LumoTimelineMetrics. Keyboard: Tab reaches the bars lane by lane; Left and Right move to the
// previous or next bar of the lane, Up and Down to the nearest bar of the lane above or below, Home
// and End to the lane's first or last bar; Space, Return and Enter click. Main thread only; select
// runs there.

#include "lumo-kit/controls/LumoControl.h"
#include "lumo-kit/views/LumoTimelineBar.h"
#include "lumo-kit/views/LumoTimelineLayout.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace tandril::lumo {

class LumoScrollArea;

class LumoTimeline : public QWidget, public LumoAccessibleInfo {
public:
    using Select = std::function<void(const QString& barId)>;
    static constexpr double cornerRadius = 18;
    // The most weeks laid out: a widget cannot be wider than 2^24 pixels, and every week is an
    // element of the accessibility tree. Twenty years of weeks; a bar further out is cut off.
    static constexpr int maxWeeks = 1044;

    LumoTimeline(QString label, std::vector<LumoTimelineLane> lanes, QDateTime today, std::optional<QString> selection,
                 LumoCalendar calendar, Select select, QWidget* parent = nullptr);

    // The spoken date range of a bar: "March 3 to March 17" in an English locale.
    static QString spoken(const LumoTimelineBar& bar, const LumoCalendar& calendar = {});

    // The caller's new values; each lays the timeline out afresh (a new selection only re-marks the
    // bars). None of them scrolls.
    void setLanes(std::vector<LumoTimelineLane> lanes);
    void setToday(QDateTime today);
    void setSelection(std::optional<QString> selection);
    void setCalendar(LumoCalendar calendar);

    const std::vector<LumoTimelineLane>& lanes() const { return lanes_; }
    const std::optional<QString>& selection() const { return selection_; }
    QString label() const { return label_; }

    // What the last layout derived.
    const std::vector<QDateTime>& weeks() const { return weeks_; }
    QDateTime origin() const { return origin_; }
    double todayX() const { return todayX_; }
    int todayIndex() const { return todayIndex_; }
    double contentWidth() const { return double(weeks_.size()) * LumoTimelineMetrics::weekWidth; }
    double contentHeight() const;
    bool showsLaneColumn() const { return laneColumn_; }
    // The header texts of week i: the month label (" " when none) and the day number.
    QString monthLabel(int week) const;
    QString dayNumber(int week) const;
    bool dayNumberHidden(int week) const;

    LumoScrollArea* scrollArea() const { return scroll_; }
    QWidget* content() const { return content_; }
    LumoTimelineBarButton* barButton(const QString& id) const;
    std::vector<LumoTimelineBarButton*> barButtons() const { return bars_; }
    std::vector<QWidget*> laneLabels() const { return laneLabels_; }
    QWidget* weekCell(int week) const;
    QWidget* todayBadge() const { return badge_; }
    // The lane areas in content coordinates (for lanes and their labels alike, y below the header).
    std::vector<std::pair<double, double>> laneSpans() const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QAccessible::Role lumoRole() const override { return QAccessible::Grouping; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void rebuild();
    void place();
    void scrollToTodayIfPending();
    void moveFocus(LumoTimelineBarButton* from, int key);

    QString label_;
    std::vector<LumoTimelineLane> lanes_;
    QDateTime today_;
    std::optional<QString> selection_;
    LumoCalendar calendar_;
    Select select_;

    std::vector<QDateTime> weeks_;
    QDateTime origin_;
    double todayX_ = 0;
    int todayIndex_ = 0;
    std::vector<int> laneRows_;
    bool laneColumn_ = false;

    LumoScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* laneColumnWidget_ = nullptr;
    QWidget* rim_ = nullptr;
    std::vector<LumoTimelineBarButton*> bars_;
    std::vector<int> barLane_;
    std::vector<QWidget*> laneLabels_;
    std::vector<QWidget*> weekCells_;
    QWidget* badge_ = nullptr;
    bool scrollPending_ = false;
};

}  // namespace tandril::lumo
