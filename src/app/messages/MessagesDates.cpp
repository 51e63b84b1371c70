#include "app/messages/MessagesDates.h"

#include <memory>

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace tandril {

namespace {

UDate udate(messagesdates::Date date) {
    return static_cast<UDate>(std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(date.time_since_epoch()).count());
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeString unicode(const std::string& text) { return icu::UnicodeString::fromUTF8(text); }

// The locale with the calendar's system as its calendar keyword.
icu::Locale localeWith(const std::string& locale, const std::string& system) {
    icu::Locale result(locale.c_str());
    UErrorCode status = U_ZERO_ERROR;
    result.setKeywordValue("calendar", system.c_str(), status);
    return result;
}

// A calendar of the given system in the given zone, set to `at`. Never null: falls back to the
// root locale's calendar when ICU cannot make the requested one.
std::unique_ptr<icu::Calendar> calendarAt(const MessagesCalendar& calendar, const icu::Locale& locale, UDate at) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> result(
        icu::Calendar::createInstance(icu::TimeZone::createTimeZone(unicode(calendar.timeZone)), locale, status));
    if (U_FAILURE(status) || !result) {
        status = U_ZERO_ERROR;
        result.reset(icu::Calendar::createInstance(icu::Locale::getRoot(), status));
    }
    status = U_ZERO_ERROR;
    result->setTime(at, status);
    return result;
}

std::int32_t field(const icu::Calendar& calendar, UCalendarDateFields which) {
    UErrorCode status = U_ZERO_ERROR;
    return calendar.get(which, status);
}

bool sameDay(const icu::Calendar& a, const icu::Calendar& b) {
    return field(a, UCAL_ERA) == field(b, UCAL_ERA) && field(a, UCAL_YEAR) == field(b, UCAL_YEAR) &&
           field(a, UCAL_DAY_OF_YEAR) == field(b, UCAL_DAY_OF_YEAR);
}

bool sameYear(const icu::Calendar& a, const icu::Calendar& b) {
    return field(a, UCAL_ERA) == field(b, UCAL_ERA) && field(a, UCAL_YEAR) == field(b, UCAL_YEAR);
}

// Where the days stand relative to `now`, counted in one calendar.
struct Days {
    bool today = false;
    bool yesterday = false;
    bool withinWeek = false;  // at or after the start of the day six days before today
    bool thisYear = false;
};

Days days(UDate date, UDate now, const MessagesCalendar& calendar, const icu::Locale& locale) {
    Days result;
    const auto then = calendarAt(calendar, locale, date);
    const auto current = calendarAt(calendar, locale, now);
    result.today = sameDay(*then, *current);
    UErrorCode status = U_ZERO_ERROR;
    auto dayBefore = std::unique_ptr<icu::Calendar>(current->clone());
    dayBefore->add(UCAL_DATE, -1, status);
    result.yesterday = sameDay(*then, *dayBefore);
    auto weekStart = std::unique_ptr<icu::Calendar>(current->clone());
    weekStart->set(UCAL_HOUR_OF_DAY, 0);
    weekStart->set(UCAL_MINUTE, 0);
    weekStart->set(UCAL_SECOND, 0);
    weekStart->set(UCAL_MILLISECOND, 0);
    weekStart->add(UCAL_DATE, -6, status);
    result.withinWeek = date >= weekStart->getTime(status);
    result.thisYear = sameYear(*then, *current);
    return result;
}

// The locale's best pattern for a skeleton ("EEEE", "MMMd", "yMMMd"), formatted in the calendar
// of `locale` and the given zone.
std::string formatSkeleton(const char* skeleton, UDate date, const icu::Locale& locale, icu::TimeZone* zone) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::TimeZone> owned(zone);
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return {};
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
    if (U_FAILURE(status)) return {};
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status)) return {};
    format.setTimeZone(*owned);
    icu::UnicodeString out;
    format.format(date, out);
    return utf8(out);
}

std::string shortTime(UDate date, const icu::Locale& locale, icu::TimeZone* zone) {
    std::unique_ptr<icu::TimeZone> owned(zone);
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    if (!format) return {};
    format->setTimeZone(*owned);
    icu::UnicodeString out;
    format->format(date, out);
    return utf8(out);
}

icu::TimeZone* zoneOf(const MessagesCalendar& calendar) { return icu::TimeZone::createTimeZone(unicode(calendar.timeZone)); }

}  // namespace

MessagesCalendar MessagesCalendar::current() {
    MessagesCalendar calendar;
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    icu::UnicodeString id;
    zone->getID(id);
    calendar.timeZone = utf8(id);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> own(icu::Calendar::createInstance(icu::Locale::getDefault(), status));
    if (U_SUCCESS(status) && own && own->getType()) calendar.system = own->getType();
    return calendar;
}

namespace messagesdates {

std::string currentLocale() { return icu::Locale::getDefault().getName(); }

std::string relativeDate(Date date, Date now, const MessagesCalendar& calendar, const std::string& locale) {
    const UDate at = udate(date);
    const icu::Locale where = localeWith(locale, calendar.system);
    const Days facts = days(at, udate(now), calendar, where);
    if (facts.today) return shortTime(at, where, zoneOf(calendar));
    if (facts.yesterday) {
        UErrorCode status = U_ZERO_ERROR;
        icu::RelativeDateTimeFormatter format(where, nullptr, UDAT_STYLE_LONG,
                                              UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE, status);
        icu::UnicodeString out;
        if (U_SUCCESS(status)) format.format(UDAT_DIRECTION_LAST, UDAT_ABSOLUTE_DAY, out, status);
        if (U_SUCCESS(status)) return utf8(out);
    }
    if (facts.withinWeek) return formatSkeleton("EEEE", at, where, zoneOf(calendar));
    return formatSkeleton(facts.thisYear ? "MMMd" : "yMMMd", at, where, zoneOf(calendar));
}

std::string day(Date date, Date now, const MessagesCalendar& calendar, const std::string& locale) {
    const UDate at = udate(date);
    const icu::Locale where = localeWith(locale, calendar.system);
    const Days facts = days(at, udate(now), calendar, where);
    if (facts.today) return "Today";
    if (facts.yesterday) return "Yesterday";
    // The chips name their day in the user's own time zone.
    if (facts.withinWeek) return formatSkeleton("EEEE", at, where, icu::TimeZone::createDefault());
    return formatSkeleton(facts.thisYear ? "MMMd" : "yMMMd", at, where, icu::TimeZone::createDefault());
}

std::string time(Date date, const std::string& locale) {
    const MessagesCalendar user = MessagesCalendar::current();
    return shortTime(udate(date), localeWith(locale, user.system), icu::TimeZone::createDefault());
}

bool sameDay(Date a, Date b, const MessagesCalendar& calendar) {
    const icu::Locale locale = localeWith("en", calendar.system);
    return tandril::sameDay(*calendarAt(calendar, locale, udate(a)), *calendarAt(calendar, locale, udate(b)));
}

}  // namespace messagesdates
}  // namespace tandril
