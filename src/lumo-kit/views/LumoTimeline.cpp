#include "lumo-kit/views/LumoTimeline.h"

#include "lumo-kit/navigation/LumoOverlayScrollers.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoColor.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace tandril::lumo {
namespace {

using M = LumoTimelineMetrics;
constexpr double headerLine = M::headerHeight + 1;  // the header and the line below it

LumoTextStyle dayStyle() {
    LumoTextStyle s = LumoType::caption();
    s.tabular = true;
    return s;
}

// A lane's name in the label column: the dot, then the title.
class LaneLabel : public QWidget, public LumoAccessibleInfo {
public:
    LaneLabel(const LumoTimelineLane& lane, QWidget* parent) : QWidget(parent), title_(lane.title.value_or(QString())), dot_(lane.dot) {
        lumoInstallAccessibility();
        setAccessibleName(title_);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QAccessible::Role lumoRole() const override { return QAccessible::RowHeader; }

protected:
    void paintEvent(QPaintEvent*) override {
        const LumoEnvironment env = LumoEnvironment::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        double x = 12;
        const double mid = height() / 2.0;
        if (dot_) {
            LumoPaint::fill(p, QRectF(x, mid - 4, 8, 8), 4, *dot_);
            x += 8 + 8;
        }
        LumoText::draw(p, QRectF(x, 0, std::max(0.0, width() - 12 - x), height()), title_, LumoType::secondary(),
                       env.theme.ink(), Qt::AlignLeft | Qt::AlignVCenter, 1, LumoFontWeight::medium);
    }

private:
    QString title_;
    std::optional<QColor> dot_;
};

// One week of the header: the month label over the Monday's day number, a line at the leading edge.
class WeekCell : public QWidget, public LumoAccessibleInfo {
public:
    WeekCell(QString month, QString day, bool dayHidden, QWidget* parent)
        : QWidget(parent), month_(std::move(month)), day_(std::move(day)), dayHidden_(dayHidden) {
        lumoInstallAccessibility();
        const QString shown = month_.trimmed();
        setAccessibleName(shown.isEmpty() ? day_ : shown + QStringLiteral(", ") + day_);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QAccessible::Role lumoRole() const override { return QAccessible::ColumnHeader; }

protected:
    void paintEvent(QPaintEvent*) override {
        const LumoEnvironment env = LumoEnvironment::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double monthH = LumoText::height(LumoType::label());
        LumoText::draw(p, QRectF(0, 4, width(), monthH), month_, LumoType::label(), env.theme.ink2(), Qt::AlignCenter);
        if (!dayHidden_) {
            LumoText::draw(p, QRectF(0, 4 + monthH + 4, width(), LumoText::height(dayStyle())), day_, dayStyle(),
                           env.theme.ink3(), Qt::AlignCenter);
        }
        p.fillRect(QRectF(0, 0, 1, height()), env.theme.separator());
    }

private:
    QString month_, day_;
    bool dayHidden_;
};

// Today's day of month on a key-coloured capsule.
class TodayBadge : public QWidget, public LumoAccessibleInfo {
public:
    TodayBadge(QString day, QString spokenDate, QWidget* parent) : QWidget(parent), day_(std::move(day)) {
        lumoInstallAccessibility();
        setAccessibleName(QObject::tr("Today, ") + spokenDate);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        const double w = std::max(20.0, std::ceil(LumoText::width(day_, style(), LumoFontWeight::semibold)));
        resize(int(w), 20);
    }
    QAccessible::Role lumoRole() const override { return QAccessible::StaticText; }
    static LumoTextStyle style() { return dayStyle(); }

protected:
    void paintEvent(QPaintEvent*) override {
        const LumoEnvironment env = LumoEnvironment::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        LumoPaint::fill(p, QRectF(rect()), 1e9, env.theme.key());
        LumoText::draw(p, QRectF(rect()), day_, style(), env.theme.onKey(), Qt::AlignCenter, 1, LumoFontWeight::semibold);
    }

private:
    QString day_;
};

// The scrolled content: the line under the header, the week lines, the today line and the lines
// between lanes; the header cells and the bars are its children.
class TimelineContent : public QWidget {
public:
    explicit TimelineContent(LumoTimeline* timeline) : timeline_(timeline) { setAutoFillBackground(false); }

protected:
    void paintEvent(QPaintEvent*) override {
        const LumoEnvironment env = LumoEnvironment::of(this);
        QPainter p(this);
        const QColor separator = env.theme.separator();
        p.fillRect(QRectF(0, M::headerHeight, width(), 1), separator);
        const double lanesTop = headerLine, lanesHeight = std::max(0.0, height() - headerLine);
        const QColor faint = scaledAlpha(separator, 0.5);
        for (size_t i = 0; i < timeline_->weeks().size(); ++i) {
            p.fillRect(QRectF(double(i) * M::weekWidth, lanesTop, 1, lanesHeight), faint);
        }
        p.fillRect(QRectF(timeline_->todayX() - 1, lanesTop, 2, lanesHeight), env.theme.keyIndicator());
        const auto spans = timeline_->laneSpans();
        for (size_t i = 0; i + 1 < spans.size(); ++i) {
            p.fillRect(QRectF(0, spans[i].first + spans[i].second, width(), 1), separator);
        }
    }

private:
    LumoTimeline* timeline_;
};

// The pane's rim, over everything else.
class TimelineRim : public QWidget {
public:
    explicit TimelineRim(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        LumoPaint::strokeInside(p, QRectF(rect()), LumoTimeline::cornerRadius, 1, LumoEnvironment::of(this).theme.paneRim());
    }
};

// Hides a widget now and lets the event loop delete it: a rebuild may run inside one of its clicks.
void retire(QWidget* w) {
    if (!w) return;
    w->hide();
    w->deleteLater();
}

}  // namespace

LumoTimeline::LumoTimeline(QString label, std::vector<LumoTimelineLane> lanes, QDateTime today,
                           std::optional<QString> selection, LumoCalendar calendar, Select select, QWidget* parent)
    : QWidget(parent), label_(std::move(label)), lanes_(std::move(lanes)), today_(std::move(today)),
      selection_(std::move(selection)), calendar_(std::move(calendar)), select_(std::move(select)) {
    lumoInstallAccessibility();
    setAccessibleName(label_);
    laneColumnWidget_ = new QWidget(this);
    laneColumnWidget_->setAttribute(Qt::WA_TransparentForMouseEvents);
    scroll_ = new LumoScrollArea(this);
    scroll_->setWidgetResizable(false);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setAutoFillBackground(false);
    content_ = new TimelineContent(this);
    scroll_->setWidget(content_);
    content_->setAutoFillBackground(false);  // the scroll area turns it on; the pane shows through
    lumoOverlayScrollers(content_);
    rim_ = new TimelineRim(this);
    rebuild();
}

QString LumoTimeline::spoken(const LumoTimelineBar& bar, const LumoCalendar& calendar) {
    return LumoTimelineDates::spoken(bar, calendar);
}

void LumoTimeline::setLanes(std::vector<LumoTimelineLane> lanes) {
    lanes_ = std::move(lanes);
    rebuild();
}

void LumoTimeline::setToday(QDateTime today) {
    today_ = std::move(today);
    rebuild();
}

void LumoTimeline::setCalendar(LumoCalendar calendar) {
    calendar_ = std::move(calendar);
    rebuild();
}

void LumoTimeline::setSelection(std::optional<QString> selection) {
    selection_ = std::move(selection);
    for (LumoTimelineBarButton* b : bars_) b->setSelected(selection_ && *selection_ == b->bar().id);
}

double LumoTimeline::contentHeight() const {
    double h = headerLine;
    for (size_t i = 0; i < laneRows_.size(); ++i) h += M::laneHeight(laneRows_[i]) + (i + 1 < laneRows_.size() ? 1 : 0);
    return h;
}

std::vector<std::pair<double, double>> LumoTimeline::laneSpans() const {
    std::vector<std::pair<double, double>> spans;
    double y = headerLine;
    for (int rows : laneRows_) {
        const double h = M::laneHeight(rows);
        spans.emplace_back(y, h);
        y += h + 1;
    }
    return spans;
}

QString LumoTimeline::monthLabel(int i) const {
    if (i < 0 || i >= int(weeks_.size())) return {};
    const QDate w = calendar_.day(weeks_[size_t(i)]);
    if (i > 0 && calendar_.day(weeks_[size_t(i) - 1]).month() == w.month()) return QStringLiteral(" ");
    if (w.year() == calendar_.day(today_).year()) return LumoTimelineDates::shortMonth(w, calendar_.locale);
    return LumoTimelineDates::shortMonthAndYear(w, calendar_.locale);
}

QString LumoTimeline::dayNumber(int i) const {
    if (i < 0 || i >= int(weeks_.size())) return {};
    const QDate w = calendar_.day(weeks_[size_t(i)]);
    return w.isValid() ? QString::number(w.day()) : QString();
}

bool LumoTimeline::dayNumberHidden(int i) const {
    if (i != todayIndex_ || weeks_.empty() || today_ < weeks_.front()) return false;
    const int column = (calendar_.weekday(today_) + 5) % 7;
    return M::todayHidesWeekNumber(column);
}

QWidget* LumoTimeline::weekCell(int i) const {
    if (i < 0 || i >= int(weekCells_.size())) return nullptr;
    return weekCells_[size_t(i)];
}

LumoTimelineBarButton* LumoTimeline::barButton(const QString& id) const {
    for (LumoTimelineBarButton* b : bars_) {
        if (b->bar().id == id) return b;
    }
    return nullptr;
}

void LumoTimeline::rebuild() {
    QString focusedId;
    for (LumoTimelineBarButton* b : bars_) {
        if (b->hasFocus()) focusedId = b->bar().id;
    }

    std::vector<LumoTimelineBar> all;
    for (const LumoTimelineLane& lane : lanes_) all.insert(all.end(), lane.bars.begin(), lane.bars.end());
    weeks_ = M::weeks(all, today_, calendar_, size_t(maxWeeks));
    origin_ = weeks_.empty() ? today_ : weeks_.front();
    todayX_ = M::todayX(today_, origin_, calendar_);
    todayIndex_ = 0;
    for (size_t i = 0; i < weeks_.size(); ++i) {
        if (weeks_[i] <= today_) todayIndex_ = int(i);
    }
    laneColumn_ = std::any_of(lanes_.begin(), lanes_.end(), [](const LumoTimelineLane& l) { return l.title.has_value(); });

    // Old children go once the event loop turns; the new ones are made in lane order, so Tab runs
    // through the bars lane by lane, row by row.
    std::vector<LumoTimelineBarButton*> oldBars = std::move(bars_);
    bars_.clear();
    barLane_.clear();
    for (QWidget* w : laneLabels_) retire(w);
    for (QWidget* w : weekCells_) retire(w);
    laneLabels_.clear();
    weekCells_.clear();
    retire(badge_);
    badge_ = nullptr;

    for (size_t i = 0; i < weeks_.size(); ++i) {
        auto* cell = new WeekCell(monthLabel(int(i)), dayNumber(int(i)), dayNumberHidden(int(i)), content_);
        cell->setGeometry(int(double(i) * M::weekWidth), 0, int(M::weekWidth), int(M::headerHeight));
        cell->show();
        weekCells_.push_back(cell);
    }
    const QDate todayDay = calendar_.day(today_);
    badge_ = new TodayBadge(todayDay.isValid() ? QString::number(todayDay.day()) : QString(),
                            LumoTimelineDates::longDate(todayDay, calendar_.locale), content_);
    badge_->move(int(std::lround(todayX_ - badge_->width() / 2.0)), int(std::lround(34 - badge_->height() / 2.0)));
    badge_->show();

    std::vector<std::vector<std::vector<LumoTimelineBar>>> laneRows;
    laneRows_.clear();
    for (const LumoTimelineLane& lane : lanes_) {
        laneRows.push_back(M::rows(lane.bars, calendar_));
        laneRows_.push_back(int(laneRows.back().size()));
    }
    content_->resize(int(std::ceil(contentWidth())), int(std::ceil(contentHeight())));

    double laneTop = headerLine;
    for (size_t li = 0; li < lanes_.size(); ++li) {
        const auto& rows = laneRows[li];
        for (size_t r = 0; r < rows.size(); ++r) {
            const double y = laneTop + M::lanePadding + double(r) * (M::barHeight + M::barGap);
            for (const LumoTimelineBar& bar : rows[r]) {
                const bool selected = selection_ && *selection_ == bar.id;
                // A widget's place and size stay within 2^24 pixels, whatever the dates.
                const double limit = QWIDGETSIZE_MAX;
                const double width = std::min(M::barWidth(bar, calendar_), limit);
                const double x = std::clamp(M::position(bar.start, origin_, calendar_), -limit, limit);
                auto* button = new LumoTimelineBarButton(bar, width, selected, content_);
                button->setProperty("_lumoSpoken", spoken(bar, calendar_));
                button->move(int(std::lround(x)), int(y));
                const QString id = bar.id;
                QObject::connect(button, &QAbstractButton::clicked, this, [this, id] {
                    if (select_) select_(id);
                });
                button->installEventFilter(this);
                button->show();
                bars_.push_back(button);
                barLane_.push_back(int(li));
            }
        }
        auto* name = new LaneLabel(lanes_[li], laneColumnWidget_);
        name->setGeometry(0, int(laneTop), int(M::laneLabelWidth), int(M::laneHeight(int(rows.size()))));
        name->show();
        laneLabels_.push_back(name);
        laneTop += M::laneHeight(int(rows.size())) + 1;
    }

    if (!focusedId.isEmpty()) {
        if (LumoTimelineBarButton* again = barButton(focusedId)) again->setFocus(Qt::OtherFocusReason);
    }
    for (LumoTimelineBarButton* b : oldBars) {
        b->removeEventFilter(this);
        retire(b);
    }
    place();
    updateGeometry();
    update();
}

QSize LumoTimeline::sizeHint() const {
    const double column = laneColumn_ ? M::laneLabelWidth + 1 : 0;
    return {int(std::ceil(column + contentWidth())), int(std::ceil(contentHeight()))};
}

int LumoTimeline::heightForWidth(int width) const {
    const double column = laneColumn_ ? M::laneLabelWidth + 1 : 0;
    const bool scrolls = contentWidth() > width - column;
    return int(std::ceil(contentHeight())) + (scrolls ? scroll_->horizontalScrollBar()->sizeHint().height() : 0);
}

void LumoTimeline::place() {
    const int column = laneColumn_ ? int(M::laneLabelWidth) + 1 : 0;
    laneColumnWidget_->setVisible(laneColumn_);
    laneColumnWidget_->setGeometry(0, 0, int(M::laneLabelWidth), height());
    scroll_->setGeometry(column, 0, std::max(0, width() - column), height());
    rim_->setGeometry(rect());
    rim_->raise();
    // The scroll area (its content and its scroll bar) is clipped to the pane's rounded shape.
    QPainterPath shape = LumoPaint::roundedRect(QRectF(rect()), cornerRadius);
    shape.translate(-scroll_->pos());
    scroll_->setMask(QRegion(shape.toFillPolygon().toPolygon()));
    scrollToTodayIfPending();
}

void LumoTimeline::scrollToTodayIfPending() {
    if (!scrollPending_ || scroll_->viewport()->width() <= 0) return;
    scrollPending_ = false;
    const int week = std::max(todayIndex_ - 1, 0);
    scroll_->horizontalScrollBar()->setValue(int(double(week) * M::weekWidth));
}

void LumoTimeline::resizeEvent(QResizeEvent*) { place(); }

void LumoTimeline::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (e->spontaneous()) return;
    scrollPending_ = true;
    place();
}

void LumoTimeline::paintEvent(QPaintEvent*) {
    const LumoEnvironment env = LumoEnvironment::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    LumoPaint::fill(p, r, cornerRadius, env.theme.pane());
    if (!laneColumn_) return;
    p.setClipPath(LumoPaint::roundedRect(r, cornerRadius));
    const QColor separator = env.theme.separator();
    p.fillRect(QRectF(M::laneLabelWidth, 0, 1, height()), separator);
    const auto spans = laneSpans();
    for (size_t i = 0; i + 1 < spans.size(); ++i) {
        p.fillRect(QRectF(0, spans[i].first + spans[i].second, M::laneLabelWidth, 1), separator);
    }
}

void LumoTimeline::moveFocus(LumoTimelineBarButton* from, int key) {
    const auto at = std::find(bars_.begin(), bars_.end(), from);
    if (at == bars_.end()) return;
    const int lane = barLane_[size_t(at - bars_.begin())];
    auto laneBars = [&](int l) {
        std::vector<LumoTimelineBarButton*> out;
        for (size_t i = 0; i < bars_.size(); ++i) {
            if (barLane_[i] == l) out.push_back(bars_[i]);
        }
        // Time order: by leading edge, then row.
        std::stable_sort(out.begin(), out.end(), [](const QWidget* a, const QWidget* b) {
            return a->x() != b->x() ? a->x() < b->x() : a->y() < b->y();
        });
        return out;
    };
    LumoTimelineBarButton* target = nullptr;
    if (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Home || key == Qt::Key_End) {
        const auto mine = laneBars(lane);
        const auto pos = std::find(mine.begin(), mine.end(), from) - mine.begin();
        if (key == Qt::Key_Home) target = mine.front();
        if (key == Qt::Key_End) target = mine.back();
        if (key == Qt::Key_Left && pos > 0) target = mine[size_t(pos) - 1];
        if (key == Qt::Key_Right && size_t(pos) + 1 < mine.size()) target = mine[size_t(pos) + 1];
    } else {
        const int step = key == Qt::Key_Up ? -1 : 1;
        for (int l = lane + step; l >= 0 && l < int(lanes_.size()) && !target; l += step) {
            const auto other = laneBars(l);
            const double x = from->geometry().center().x();
            double best = 0;
            for (LumoTimelineBarButton* b : other) {
                const double d = std::abs(b->geometry().center().x() - x);
                if (!target || d < best) {
                    target = b;
                    best = d;
                }
            }
        }
    }
    if (target) target->setFocus(Qt::OtherFocusReason);
}

bool LumoTimeline::eventFilter(QObject* watched, QEvent* e) {
    auto* bar = dynamic_cast<LumoTimelineBarButton*>(watched);
    if (bar && e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down ||
            key == Qt::Key_Home || key == Qt::Key_End) {
            moveFocus(bar, key);
            return true;
        }
    }
    if (bar && e->type() == QEvent::FocusIn) scroll_->ensureWidgetVisible(bar, 24, 0);
    return QWidget::eventFilter(watched, e);
}

}  // namespace tandril::lumo
