#include "lumo-kit/views/LumoTimelineLayout.h"

#include <QHashFunctions>
#include <QRegularExpression>

#include <algorithm>

namespace tandril::lumo {

QDate LumoCalendar::day(const QDateTime& instant) const {
    if (!instant.isValid()) return {};
    return instant.toTimeZone(timeZone).date();
}

QDateTime LumoCalendar::startOfDay(const QDate& d) const {
    if (!d.isValid()) return {};
    return d.startOfDay(timeZone);
}

int LumoCalendar::weekday(const QDateTime& instant) const {
    const QDate d = day(instant);
    if (!d.isValid()) return 0;
    return d.dayOfWeek() % 7 + 1;  // Qt counts 1 Monday to 7 Sunday
}

LumoTimelineBar::LumoTimelineBar(QString id_, QString title_, QDateTime a, QDateTime b, Style style_,
                                 std::optional<QColor> tint_, std::optional<QString> detail)
    : id(std::move(id_)), title(std::move(title_)), start(a), end(b), style(style_), tint(std::move(tint_)),
      accessibilityDetail(std::move(detail)) {
    if (end < start) std::swap(start, end);
}

bool LumoTimelineBar::operator==(const LumoTimelineBar& o) const {
    return id == o.id && title == o.title && start == o.start && end == o.end && style == o.style && tint == o.tint &&
           accessibilityDetail == o.accessibilityDetail;
}

size_t qHash(const LumoTimelineBar& bar, size_t seed) {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, bar.id);
    seed = combine(seed, bar.title);
    seed = combine(seed, bar.start);
    seed = combine(seed, bar.end);
    seed = combine(seed, int(bar.style));
    seed = combine(seed, bar.tint ? bar.tint->rgba64().toArgb32() : 0u);
    seed = combine(seed, bar.tint.has_value());
    seed = combine(seed, bar.accessibilityDetail.value_or(QString()));
    return combine(seed, bar.accessibilityDetail.has_value());
}

namespace {

// Calendars count weeks from Monday here, whatever the caller's says.
std::optional<QDateTime> weekStart(const QDateTime& date, const LumoCalendar& cal) {
    const QDate d = cal.day(date);
    if (!d.isValid()) return std::nullopt;
    return cal.startOfDay(d.addDays(-(d.dayOfWeek() - 1)));
}

QDateTime weekStartOrDay(const QDateTime& date, const LumoCalendar& cal) {
    if (auto w = weekStart(date, cal)) return *w;
    return cal.startOfDay(cal.day(date));
}

// Moves by whole weeks, keeping the time of day in the calendar's zone; none past the calendar's range.
std::optional<QDateTime> addWeeks(const QDateTime& date, int weeks, const LumoCalendar& cal) {
    if (!date.isValid()) return std::nullopt;
    const QDateTime local = date.toTimeZone(cal.timeZone);
    const QDate d = local.date().addDays(qint64(weeks) * 7);
    if (!d.isValid()) return std::nullopt;
    QDateTime moved(d, local.time(), cal.timeZone);
    if (!moved.isValid()) return std::nullopt;
    return moved;
}

// Ascending by Unicode scalar values of the canonically composed texts.
bool idBefore(const QString& a, const QString& b) {
    if (a == b) return false;
    const QList<uint> x = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> y = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

}  // namespace

std::vector<QDateTime> LumoTimelineMetrics::weeks(const std::vector<LumoTimelineBar>& bars, const QDateTime& today,
                                                  const LumoCalendar& calendar, size_t cap) {
    LumoCalendar cal = calendar;
    cal.firstWeekday = 2;
    const QDateTime thisWeek = weekStartOrDay(today, cal);
    const QDateTime lead = addWeeks(thisWeek, -leadWeeks, cal).value_or(thisWeek);
    const QDateTime floor = addWeeks(thisWeek, -8, cal).value_or(thisWeek);

    QDateTime first = lead;
    QDateTime latestWeek = thisWeek;
    if (!bars.empty()) {
        QDateTime earliest = bars.front().start, latest = bars.front().end;
        for (const LumoTimelineBar& b : bars) {
            earliest = std::min(earliest, b.start);
            latest = std::max(latest, b.end);
        }
        first = std::min(lead, std::max(floor, weekStartOrDay(earliest, cal)));
        latestWeek = weekStartOrDay(latest, cal);
    }
    const QDateTime lastWeek = std::max(latestWeek, thisWeek);
    const QDateTime limit = addWeeks(lastWeek, tailWeeks, cal).value_or(latestWeek);

    std::vector<QDateTime> out;
    QDateTime current = first;
    while ((current <= limit || int(out.size()) < minWeeks) && out.size() < cap) {
        out.push_back(current);
        const auto next = addWeeks(current, 1, cal);
        if (!next) break;
        current = *next;
    }
    return out;
}

long long LumoTimelineMetrics::days(const QDateTime& from, const QDateTime& to, const LumoCalendar& calendar) {
    const QDate a = calendar.day(from), b = calendar.day(to);
    if (!a.isValid() || !b.isValid()) return 0;
    return a.daysTo(b);
}

std::vector<std::vector<LumoTimelineBar>> LumoTimelineMetrics::rows(const std::vector<LumoTimelineBar>& bars,
                                                                    const LumoCalendar& calendar) {
    std::vector<LumoTimelineBar> sorted = bars;
    std::stable_sort(sorted.begin(), sorted.end(), [](const LumoTimelineBar& a, const LumoTimelineBar& b) {
        if (a.start != b.start) return a.start < b.start;
        if (a.end != b.end) return a.end < b.end;
        return idBefore(a.id, b.id);
    });
    std::vector<std::vector<LumoTimelineBar>> out;
    for (LumoTimelineBar& bar : sorted) {
        auto row = std::find_if(out.begin(), out.end(), [&](const std::vector<LumoTimelineBar>& r) {
            return r.empty() || days(r.back().end, bar.start, calendar) >= 1;
        });
        if (row == out.end()) out.push_back({std::move(bar)});
        else row->push_back(std::move(bar));
    }
    return out;
}

double LumoTimelineMetrics::laneHeight(int rows) {
    const int n = std::max(1, rows);
    return n * barHeight + (n - 1) * barGap + 2 * lanePadding;
}

double LumoTimelineMetrics::barWidth(const LumoTimelineBar& bar, const LumoCalendar& calendar) {
    const long long covered = days(bar.start, bar.end, calendar) + 1;
    return std::max(minBarWidth, double(covered) * dayWidth);
}

namespace {

// The locale's long date pattern without its weekday.
QString longPatternWithoutWeekday(const QLocale& locale) {
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression leading(QStringLiteral("^\\s*d{3,4}[\\s,.\u060C]*"));
    static const QRegularExpression trailing(QStringLiteral("[\\s,\u060C]*d{3,4}\\s*$"));
    static const QRegularExpression inner(QStringLiteral("d{3,4}[\\s,]*"));
    pattern.remove(leading);
    pattern.remove(trailing);
    pattern.remove(inner);
    return pattern.trimmed();
}

}  // namespace

QString LumoTimelineDates::longDate(const QDate& day, const QLocale& locale) {
    return locale.toString(day, longPatternWithoutWeekday(locale)).trimmed();
}

QString LumoTimelineDates::monthAndDay(const QDate& day, const QLocale& locale) {
    QString pattern = longPatternWithoutWeekday(locale);
    static const QRegularExpression leadingYear(QStringLiteral("^y+[\u5E74\uB144.]?[\\s,]*"));
    static const QRegularExpression year(QStringLiteral("[\\s,]*y+[\u5E74\uB144]?"));
    if (pattern.startsWith(QLatin1Char('y'))) pattern.remove(leadingYear);
    else pattern.remove(year);
    return locale.toString(day, pattern.trimmed()).trimmed();
}

QString LumoTimelineDates::shortMonth(const QDate& day, const QLocale& locale) {
    if (!day.isValid()) return {};
    return locale.standaloneMonthName(day.month(), QLocale::ShortFormat);
}

QString LumoTimelineDates::shortMonthAndYear(const QDate& day, const QLocale& locale) {
    if (!day.isValid()) return {};
    return shortMonth(day, locale) + QLatin1Char(' ') + locale.toString(day, QStringLiteral("yyyy"));
}

QString LumoTimelineDates::spoken(const LumoTimelineBar& bar, const LumoCalendar& calendar) {
    return monthAndDay(calendar.day(bar.start), calendar.locale) + QStringLiteral(" to ") +
           monthAndDay(calendar.day(bar.end), calendar.locale);
}

}  // namespace tandril::lumo
