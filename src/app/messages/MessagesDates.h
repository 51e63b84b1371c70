#pragma once
#include <chrono>
#include <cstdint>
#include <string>

// The date texts of the messages window: the conversation list's date column, the day chips
// between messages and each message's time, in a locale and a calendar, over ICU. Stateless;
// callable from any thread.
namespace tandril {

// The calendar days are counted in: a calendar system and a time zone (ICU ids).
struct MessagesCalendar {
    std::string system = "gregorian";
    std::string timeZone = "UTC";
    // The user's: the current locale's calendar system and the current time zone.
    static MessagesCalendar current();
};

namespace messagesdates {

using Date = std::chrono::system_clock::time_point;

// The user's current locale as an ICU id ("en_US").
std::string currentLocale();

std::string relativeDate(Date date, Date now, const MessagesCalendar& calendar, const std::string& locale);
std::string day(Date date, Date now, const MessagesCalendar& calendar, const std::string& locale);
std::string time(Date date, const std::string& locale);
// Whether two instants fall on the same day of the calendar, in its time zone.
bool sameDay(Date a, Date b, const MessagesCalendar& calendar);

}  // namespace messagesdates
}  // namespace tandril
