#include "lumo-kit/views/LumoTimelineLayout.h"

#include <QSet>

#include <gtest/gtest.h>

namespace tandril::lumo {
namespace timeline_layout_test {

using M = LumoTimelineMetrics;
using Style = LumoTimelineBar::Style;

LumoCalendar utc() {
    LumoCalendar c;
    c.timeZone = QTimeZone::utc();
    c.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    return c;
}

QDateTime at(int y, int m, int d, int h = 12, int min = 0, const LumoCalendar& c = utc()) {
    return QDateTime(QDate(y, m, d), QTime(h, min), c.timeZone);
}

LumoTimelineBar bar(const QString& id, QDateTime a, QDateTime b, Style style = Style::planned) {
    return LumoTimelineBar(id, id, a, b, style);
}

// Today: Wednesday 4 March 2026, in the week of Monday 2 March.
const QDateTime today = at(2026, 3, 4);

TEST(LumoTimelineLayout, WeeksAroundToday) {
    struct Case {
        const char* name;
        std::vector<LumoTimelineBar> bars;
        QDateTime today;
        QDate first;
        size_t count;
    };
    const std::vector<Case> cases = {
        {"no bars", {}, today, QDate(2026, 2, 16), 16},
        {"a bar 20 weeks back stops at the 8-week floor", {bar("old", today.addDays(-140), today.addDays(-138))}, today,
         QDate(2026, 1, 5), 16},
        {"the earliest bar 5 weeks back gives its Monday", {bar("five", at(2026, 1, 28), at(2026, 1, 30))}, today,
         QDate(2026, 1, 26), 16},
        {"a bar ending 30 weeks ahead runs 3 weeks past its week", {bar("far", today, today.addDays(210))}, today,
         QDate(2026, 2, 16), 36},
        {"today on a Sunday belongs to the week of the Monday before", {}, at(2026, 3, 8, 23, 30), QDate(2026, 2, 16), 16},
        {"today on a Monday at midnight", {}, at(2026, 3, 2, 0, 0), QDate(2026, 2, 16), 16},
    };
    for (const Case& c : cases) {
        for (int firstWeekday : {1, 2, 7}) {  // the caller's week start never matters
            LumoCalendar cal = utc();
            cal.firstWeekday = firstWeekday;
            const auto weeks = M::weeks(c.bars, c.today, cal);
            ASSERT_EQ(weeks.size(), c.count) << c.name;
            EXPECT_EQ(weeks.front(), QDateTime(c.first, QTime(0, 0), QTimeZone::utc())) << c.name;
            for (size_t i = 0; i < weeks.size(); ++i) {
                EXPECT_EQ(weeks[i].date().dayOfWeek(), 1) << c.name;
                EXPECT_EQ(weeks[i].time(), QTime(0, 0)) << c.name;
                if (i > 0) {
                    EXPECT_EQ(weeks[i - 1].daysTo(weeks[i]), 7) << c.name;
                }
            }
        }
    }
    // A bar far in the past puts the first bar before the origin: a negative position.
    const LumoTimelineBar old = bar("old", today.addDays(-140), today.addDays(-138));
    const QDateTime origin = M::weeks({old}, today, utc()).front();
    EXPECT_EQ(M::position(old.start, origin, utc()), -(140 - 58) * M::dayWidth);
}

TEST(LumoTimelineLayout, WeeksStartAtLocalMidnightAcrossDaylightSaving) {
    LumoCalendar berlin = utc();
    berlin.timeZone = QTimeZone("Europe/Berlin");
    ASSERT_TRUE(berlin.timeZone.isValid());
    const auto weeks = M::weeks({}, QDateTime(QDate(2026, 3, 25), QTime(9, 0), berlin.timeZone), berlin);
    for (const QDateTime& w : weeks) {
        const QDateTime local = w.toTimeZone(berlin.timeZone);
        EXPECT_EQ(local.time(), QTime(0, 0));
        EXPECT_EQ(local.date().dayOfWeek(), 1);
    }
    // The summer-time change lies on 29 March: the week after it is 7 calendar days but 167 hours on.
    EXPECT_EQ(weeks[3].toTimeZone(berlin.timeZone).date(), QDate(2026, 3, 30));
    EXPECT_EQ(weeks[2].secsTo(weeks[3]), 167 * 3600);
}

TEST(LumoTimelineLayout, DaysCountCalendarDays) {
    LumoCalendar berlin = utc();
    berlin.timeZone = QTimeZone("Europe/Berlin");
    const auto b = [&](int m, int d, int h, int min) { return QDateTime(QDate(2026, m, d), QTime(h, min), berlin.timeZone); };
    struct Case {
        QDateTime from, to;
        long long days;
    };
    for (const Case& c : {Case{b(3, 1, 23, 59), b(3, 2, 0, 1), 1}, Case{b(3, 2, 0, 1), b(3, 1, 23, 59), -1},
                          Case{b(3, 2, 0, 0), b(3, 2, 23, 59), 0}, Case{b(3, 28, 12, 0), b(3, 30, 12, 0), 2},
                          Case{b(10, 24, 23, 0), b(10, 26, 0, 30), 2}, Case{QDateTime(), b(3, 2, 0, 0), 0}}) {
        EXPECT_EQ(M::days(c.from, c.to, berlin), c.days) << c.from.toString().toStdString();
    }
    // The day is the calendar's: 23:30 UTC is already the next day in Berlin.
    const QDateTime late = QDateTime(QDate(2026, 3, 1), QTime(23, 30), QTimeZone::utc());
    EXPECT_EQ(M::days(late, QDateTime(QDate(2026, 3, 2), QTime(1, 0), QTimeZone::utc()), utc()), 1);
    EXPECT_EQ(M::days(late, QDateTime(QDate(2026, 3, 2), QTime(1, 0), QTimeZone::utc()), berlin), 0);
}

std::vector<std::vector<QString>> ids(const std::vector<std::vector<LumoTimelineBar>>& rows) {
    std::vector<std::vector<QString>> out;
    for (const auto& r : rows) {
        out.emplace_back();
        for (const auto& b : r) out.back().push_back(b.id);
    }
    return out;
}

TEST(LumoTimelineLayout, RowsNeverOverlap) {
    using Rows = std::vector<std::vector<QString>>;
    struct Case {
        const char* name;
        std::vector<LumoTimelineBar> bars;
        Rows rows;
    };
    const std::vector<Case> cases = {
        {"no bars", {}, {}},
        {"sharing the end day", {bar("A", at(2026, 3, 1), at(2026, 3, 5)), bar("B", at(2026, 3, 5), at(2026, 3, 9))}, {{"A"}, {"B"}}},
        {"the next day", {bar("B", at(2026, 3, 6), at(2026, 3, 9)), bar("A", at(2026, 3, 1), at(2026, 3, 5, 23, 59))}, {{"A", "B"}}},
        {"equal starts: the earlier end first",
         {bar("long", at(2026, 3, 1), at(2026, 3, 9)), bar("short", at(2026, 3, 1), at(2026, 3, 2))}, {{"short"}, {"long"}}},
        {"equal starts and ends: by id, not by locale",
         {bar("b", at(2026, 3, 1), at(2026, 3, 2)), bar("a", at(2026, 3, 1), at(2026, 3, 2)), bar("Z", at(2026, 3, 1), at(2026, 3, 2))},
         {{"Z"}, {"a"}, {"b"}}},
        {"a gap row is reused",
         {bar("A", at(2026, 3, 1), at(2026, 3, 10)), bar("B", at(2026, 3, 2), at(2026, 3, 3)), bar("C", at(2026, 3, 4), at(2026, 3, 5)),
          bar("D", at(2026, 3, 11), at(2026, 3, 12))},
         {{"A", "D"}, {"B", "C"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(ids(M::rows(c.bars, utc())), c.rows) << c.name;

    // The lane's own order is untouched.
    LumoTimelineLane lane{"l", std::nullopt, std::nullopt, {bar("b", at(2026, 3, 2), at(2026, 3, 3)), bar("a", at(2026, 3, 1), at(2026, 3, 1))}};
    M::rows(lane.bars, utc());
    EXPECT_EQ(lane.bars.front().id, "b");
}

TEST(LumoTimelineLayout, BarsAndSizes) {
    // The initialiser orders the dates; a later assignment does not.
    LumoTimelineBar b("x", "X", at(2026, 3, 9), at(2026, 3, 3), Style::done, QColor(Qt::red));
    EXPECT_EQ(b.start, at(2026, 3, 3));
    EXPECT_EQ(b.end, at(2026, 3, 9));
    EXPECT_EQ(M::barWidth(b, utc()), 84);
    EXPECT_EQ(M::barWidth(bar("one", at(2026, 3, 3, 1), at(2026, 3, 3, 23)), utc()), 24);
    EXPECT_EQ(M::barWidth(bar("three", at(2026, 3, 3), at(2026, 3, 5)), utc()), 36);
    b.end = at(2026, 3, 1);
    EXPECT_EQ(b.start, at(2026, 3, 3));
    EXPECT_EQ(M::barWidth(b, utc()), 24);  // the minimum
    // Packed by the stored end: a bar from this one's start day still joins its row.
    EXPECT_EQ(ids(M::rows({b, bar("next", at(2026, 3, 3), at(2026, 3, 4))}, utc())), (std::vector<std::vector<QString>>{{"x", "next"}}));

    LumoTimelineBar same = b;
    EXPECT_EQ(same, b);
    EXPECT_EQ(qHash(same), qHash(b));
    for (auto change : std::vector<std::function<void(LumoTimelineBar&)>>{
             [](LumoTimelineBar& x) { x.title = "Y"; }, [](LumoTimelineBar& x) { x.tint.reset(); },
             [](LumoTimelineBar& x) { x.tint = QColor(Qt::blue); }, [](LumoTimelineBar& x) { x.accessibilityDetail = ""; },
             [](LumoTimelineBar& x) { x.style = Style::waiting; }}) {
        LumoTimelineBar other = b;
        change(other);
        EXPECT_FALSE(other == b);
    }
    EXPECT_EQ(QSet<LumoTimelineBar>({b, same}).size(), 1);

    struct Height {
        int rows;
        double height;
    };
    for (Height h : {Height{0, 40}, Height{1, 40}, Height{2, 68}, Height{3, 96}, Height{-2, 40}}) {
        EXPECT_EQ(M::laneHeight(h.rows), h.height) << h.rows;
    }
    for (int day = -1; day <= 7; ++day) EXPECT_EQ(M::todayHidesWeekNumber(day), day >= 2 && day <= 4) << day;
    EXPECT_EQ(M::todayX(today, M::weeks({}, today, utc()).front(), utc()), 16 * 12 + 6);
}

TEST(LumoTimelineLayout, DateTexts) {
    const LumoCalendar en = utc();
    EXPECT_EQ(LumoTimelineDates::spoken(bar("b", at(2026, 3, 3), at(2026, 3, 17)), en), "March 3 to March 17");
    EXPECT_EQ(LumoTimelineDates::longDate(QDate(2026, 3, 4), en.locale), "March 4, 2026");
    EXPECT_EQ(LumoTimelineDates::shortMonth(QDate(2026, 3, 4), en.locale), "Mar");
    EXPECT_EQ(LumoTimelineDates::shortMonthAndYear(QDate(2025, 12, 22), en.locale), "Dec 2025");
    const QLocale de(QLocale::German, QLocale::Germany);
    EXPECT_EQ(LumoTimelineDates::monthAndDay(QDate(2026, 3, 3), de), "3. M\u00e4rz");
    EXPECT_EQ(LumoTimelineDates::longDate(QDate(2026, 3, 4), de), "4. M\u00e4rz 2026");
    EXPECT_EQ(LumoTimelineDates::monthAndDay(QDate(), de), "");
}

}  // namespace timeline_layout_test
}  // namespace tandril::lumo
