#pragma once
// The values a timeline draws and the arithmetic behind its layout: the caller's bars and lanes, the
// calendar the caller gives, and LumoTimelineMetrics (fixed sizes, the weeks shown around today,
// calendar-day counts, packing a lane's bars into rows that never overlap, lane heights, and where a
// bar and today sit on the time axis). Nothing here keeps state or draws; every function is pure and
// may be called from any thread.

#include <QColor>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <optional>
#include <vector>

namespace tandril::lumo {

// The caller's calendar: the Gregorian calendar in a time zone and a locale. firstWeekday (1 Sunday
// to 7 Saturday) is what the caller's calendar says; the timeline's week arithmetic always starts
// weeks on Monday, whatever it says.
struct LumoCalendar {
    QTimeZone timeZone = QTimeZone::systemTimeZone();
    QLocale locale = QLocale();
    int firstWeekday = 1;

    // The calendar day of an instant in the calendar's time zone (invalid for an invalid instant).
    QDate day(const QDateTime& instant) const;
    // The first instant of a day in the calendar's time zone.
    QDateTime startOfDay(const QDate& day) const;
    // The weekday as the calendar counts it: 1 Sunday to 7 Saturday (0 for an invalid instant).
    int weekday(const QDateTime& instant) const;
};

// One dated bar. start is the first day, end the last day it covers.
struct LumoTimelineBar {
    enum class Style { planned, done, waiting };

    QString id;
    QString title;
    QDateTime start;
    QDateTime end;
    Style style = Style::planned;
    std::optional<QColor> tint = {};                  // accent of a planned bar; none: the key indicator
    std::optional<QString> accessibilityDetail = {};  // spoken value; none: the date range

    // Keeps the earlier of the two dates as start. Assigning the fields later reorders nothing.
    LumoTimelineBar(QString id, QString title, QDateTime a, QDateTime b, Style style,
                    std::optional<QColor> tint = std::nullopt, std::optional<QString> accessibilityDetail = std::nullopt);

    bool operator==(const LumoTimelineBar& other) const;
};

size_t qHash(const LumoTimelineBar& bar, size_t seed = 0);

// One horizontal lane; its bars in any order.
struct LumoTimelineLane {
    QString id;
    std::optional<QString> title = {};
    std::optional<QColor> dot = {};
    std::vector<LumoTimelineBar> bars = {};
};

struct LumoTimelineMetrics {
    static constexpr double dayWidth = 12;
    static constexpr double barHeight = 24;
    static constexpr double barGap = 4;
    static constexpr double lanePadding = 8;
    static constexpr double headerHeight = 48;
    static constexpr double laneLabelWidth = 144;
    static constexpr int leadWeeks = 2;
    static constexpr int minWeeks = 16;
    static constexpr int tailWeeks = 3;
    static constexpr double weekWidth = 7 * dayWidth;
    static constexpr double minBarWidth = 2 * dayWidth;

    // The Monday week starts shown: from two weeks before today's week (earlier to reach the earliest
    // bar, but never more than eight weeks back) to three weeks past the later of today's week and
    // the week of the last bar's end; at least sixteen. Oldest first. At most `cap` dates (a caller
    // that draws them bounds what a date far ahead can cost).
    static std::vector<QDateTime> weeks(const std::vector<LumoTimelineBar>& bars, const QDateTime& today,
                                        const LumoCalendar& calendar, size_t cap = SIZE_MAX);
    // Whole calendar days from the day of `from` to the day of `to` (negative when `to` lies on an
    // earlier day); the time of day never matters. 0 when either instant is invalid.
    static long long days(const QDateTime& from, const QDateTime& to, const LumoCalendar& calendar);
    // The bars sorted by (start, end, id) and packed into rows: a bar joins the first row whose last
    // bar ends on an earlier calendar day than it starts, else opens a new row below.
    static std::vector<std::vector<LumoTimelineBar>> rows(const std::vector<LumoTimelineBar>& bars,
                                                          const LumoCalendar& calendar);
    // n rows (at least one) of bars with their gaps and the padding above and below.
    static double laneHeight(int rows);
    // Whether today's badge covers the day number of today's week: today on Wednesday, Thursday or
    // Friday (weekday counted 0 Monday to 6 Sunday).
    static bool todayHidesWeekNumber(int weekday) { return weekday >= 2 && weekday <= 4; }

    // The time axis, measured from the start of origin's day.
    static double position(const QDateTime& date, const QDateTime& origin, const LumoCalendar& calendar) {
        return double(days(origin, date, calendar)) * dayWidth;
    }
    // The end day is covered; never narrower than two days.
    static double barWidth(const LumoTimelineBar& bar, const LumoCalendar& calendar);
    // The middle of today's day.
    static double todayX(const QDateTime& today, const QDateTime& origin, const LumoCalendar& calendar) {
        return position(today, origin, calendar) + dayWidth / 2;
    }
};

// The texts a timeline speaks and shows for dates, in a locale. Qt 6.4 builds no format from a
// template, so each is derived from the locale's own month names and long date format.
struct LumoTimelineDates {
    // "March 3 to March 17": the wide month name and day of each end, joined by " to ".
    static QString spoken(const LumoTimelineBar& bar, const LumoCalendar& calendar);
    // The wide month and day of a date ("March 3"; "3. März" in German).
    static QString monthAndDay(const QDate& day, const QLocale& locale);
    // The abbreviated month ("Mar"), and with the year ("Mar 2026").
    static QString shortMonth(const QDate& day, const QLocale& locale);
    static QString shortMonthAndYear(const QDate& day, const QLocale& locale);
    // The locale's long date without the weekday ("March 4, 2026").
    static QString longDate(const QDate& day, const QLocale& locale);
};

}  // namespace tandril::lumo
