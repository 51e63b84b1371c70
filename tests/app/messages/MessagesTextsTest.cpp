// The messages window's sentences and dates, and a new model's state.
#include <gtest/gtest.h>

#include "app/messages/MessagesModel.h"
#include "platform/dispatch/MainQueue.h"

namespace tandril {
namespace {

using namespace std::chrono;

// Milliseconds since 1970 of a UTC wall time.
std::int64_t utc(int year, unsigned month, unsigned day, int hour, int minute = 0) {
    const sys_days date = std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day);
    return duration_cast<milliseconds>((date + hours(hour) + minutes(minute)).time_since_epoch()).count();
}

MessagesModel::Date at(std::int64_t milliseconds) { return MessagesModel::date(milliseconds); }

TEST(MessagesTexts, ReasonCodesGiveTheirSentencesAndEverythingElseNotSent) {
    const std::string carrier = "The phone\u2019s carrier MMS settings rejected it";
    const std::string service = "The carrier\u2019s MMS service didn\u2019t accept it \u2014 check mobile data";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"permission-denied", "SMS permission is off on Android"},
        {"no-telephony", "This device can\u2019t send SMS"},
        {"unknown-thread", "Conversation not found"},
        {"group-unsupported", "Group texts aren\u2019t supported"},
        {"invalid-image", "The picture didn\u2019t arrive intact; try again"},
        {"mms-apn", carrier},
        {"mms-config", carrier},
        {"mms-unreachable", service},
        {"mms-http", service},
        {"mms-error", service},
        {"invalid-address", "Check the phone number"},
        {"radio-off", "Mobile network is off"},
        {"no-service", "No mobile service"},
        {"timeout", "No answer from Android"},
        {"unavailable", "Android didn\u2019t answer"},
        // Letter case counts, and the accepted codes without a sentence of their own say "Not sent".
        {"MMS-IO", "Not sent"},
        {"generic-failure", "Not sent"},
        {"error--12", "Not sent"},
        {"", "Not sent"},
    };
    for (const auto& [code, sentence] : cases) EXPECT_EQ(MessagesModel::reasonText(code), sentence) << code;
}

TEST(MessagesTexts, PhoneTimestampsAreMillisecondsSince1970) {
    EXPECT_EQ(at(0), MessagesModel::Date{});
    EXPECT_EQ(at(1500) - at(0), milliseconds(1500));
    EXPECT_LT(at(-1), MessagesModel::Date{});
}

TEST(MessagesTexts, ListDatesAndDayChipsFollowTheCalendarDays) {
    // Wednesday 11 June 2025, 15:00 UTC.
    const auto now = at(utc(2025, 6, 11, 15));
    const MessagesCalendar calendar{"gregorian", "UTC"};
    struct Case {
        const char* what;
        std::int64_t when;
        std::string list;
        std::string chip;
    };
    const std::vector<Case> cases{
        {"yesterday", utc(2025, 6, 10, 12), "Yesterday", "Yesterday"},
        {"six days back", utc(2025, 6, 5, 12), "Thursday", "Thursday"},
        {"the start of six days back", utc(2025, 6, 5, 0), "Thursday", "Thursday"},
        {"seven days back", utc(2025, 6, 4, 12), "Jun 4", "Jun 4"},
        {"earlier this year", utc(2025, 1, 15, 12), "Jan 15", "Jan 15"},
        {"an earlier year", utc(2024, 12, 25, 12), "Dec 25, 2024", "Dec 25, 2024"},
        {"later this week", utc(2025, 6, 14, 12), "Saturday", "Saturday"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MessagesModel::relativeDate(c.when, now, calendar, "en_US"), c.list) << c.what;
        EXPECT_EQ(MessagesModel::day(c.when, now, calendar, "en_US"), c.chip) << c.what;
    }
    // Today: the chip says so, the list shows the time alone.
    const auto morning = utc(2025, 6, 11, 9, 30);
    EXPECT_EQ(MessagesModel::day(morning, now, calendar, "en_US"), "Today");
    const auto time = MessagesModel::relativeDate(morning, now, calendar, "en_US");
    EXPECT_NE(time.find("9:30"), std::string::npos) << time;
    EXPECT_NE(time.find("AM"), std::string::npos) << time;
    EXPECT_EQ(time.find("Jun"), std::string::npos) << time;
}

TEST(MessagesTexts, DatesUseTheLocaleAndTheCalendarsTimeZone) {
    const auto now = at(utc(2025, 6, 11, 15));
    const MessagesCalendar utcCalendar{"gregorian", "UTC"};
    // Another language names the days its own way; the chip's two fixed words stay.
    EXPECT_EQ(MessagesModel::relativeDate(utc(2025, 6, 5, 12), now, utcCalendar, "de_DE"), "Donnerstag");
    EXPECT_EQ(MessagesModel::relativeDate(utc(2025, 6, 10, 12), now, utcCalendar, "de_DE"), "Gestern");
    EXPECT_EQ(MessagesModel::day(utc(2025, 6, 10, 12), now, utcCalendar, "de_DE"), "Yesterday");
    EXPECT_EQ(MessagesModel::relativeDate(utc(2025, 6, 4, 12), now, utcCalendar, "de_DE"), "4. Juni");
    // 23:30 UTC on Tuesday is already Wednesday morning in Tokyo, where Wednesday noon UTC is
    // still Wednesday: the same moment is today there.
    const auto noon = at(utc(2025, 6, 11, 12));
    const auto lateTuesday = utc(2025, 6, 10, 23, 30);
    EXPECT_EQ(MessagesModel::day(lateTuesday, noon, utcCalendar, "en_US"), "Yesterday");
    EXPECT_EQ(MessagesModel::day(lateTuesday, noon, MessagesCalendar{"gregorian", "Asia/Tokyo"}, "en_US"), "Today");
    // A message's time of day is the list's time text in the user's own calendar.
    const auto user = MessagesCalendar::current();
    const auto stamp = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_EQ(MessagesModel::time(stamp, "en_US"), MessagesModel::relativeDate(stamp, at(stamp), user, "en_US"));
}

TEST(MessagesTexts, DigitsKeepEveryNumericCharacter) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"+1 (555) 010-4477", "15550104477"},
        {"no digits here", ""},
        {"", ""},
        {"\u0661\u0662\u0663-\u00BD", "\u0661\u0662\u0663\u00BD"},  // Arabic-Indic digits and a fraction
        {"1\uFE0F\u20E3 2", "1\uFE0F\u20E32"},                           // a keycap digit stays whole
        {"x\u0301 9", "9"},
    };
    for (const auto& [text, digits] : cases) EXPECT_EQ(MessagesModel::digits(text), digits) << text;
}

TEST(MessagesModelSetUp, ANewModelIsEmptyAndPreviewsPutStateInDirectly) {
    ManualClock clock;
    MainQueue queue{clock, "messages-setup"};
    MessagesModel model(queue);
    EXPECT_TRUE(model.devices->empty());
    EXPECT_FALSE(model.selectedDevice.get());
    EXPECT_FALSE(model.conversation.get());
    EXPECT_FALSE(model.draftAddress.get());
    EXPECT_TRUE(model.outgoing->empty());
    EXPECT_FALSE(model.visible());
    EXPECT_TRUE(model.features->empty() && model.attachments->empty() && model.calls->empty());
    EXPECT_FALSE(model.callStatus.get() || model.callResult.get());
    EXPECT_EQ(model.waitingRequests() + model.runningTransfers() + model.piecesOutstanding(), 0u);
    // Every model refers to the one cache of the process.
    MessagesModel second(queue);
    EXPECT_EQ(model.attachmentCache, MessagesModel::sharedAttachmentCache());
    EXPECT_EQ(second.attachmentCache, model.attachmentCache);

    int attachmentChanges = 0, featureChanges = 0;
    auto a = model.attachments.observe([&](const auto&) { ++attachmentChanges; });
    auto f = model.features.observe([&](const auto&) { ++featureChanges; });
    const AttachmentKey key{"fp", 7, 2, PartVariant::thumb};
    const SmsPart part{2, "image/jpeg", std::string("a.jpg"), 1200};
    model.setPreviewAttachment(key, AttachmentState::loading(0.5), part);
    EXPECT_EQ(model.attachments->at(key), AttachmentState::loading(0.5));
    EXPECT_EQ(model.partRecord(key), part);
    model.setPreviewAttachment(key, std::nullopt);
    EXPECT_FALSE(model.attachments->count(key));
    EXPECT_EQ(model.partRecord(key), part);  // an absent part leaves the record alone
    model.setPreviewFeatures("fp", MessagesFeatures{4, 1000, 500});
    EXPECT_EQ(model.features->at("fp"), (MessagesFeatures{4, 1000, 500}));
    model.setPreviewFeatures("fp", std::nullopt);
    EXPECT_FALSE(model.features->count("fp"));
    EXPECT_EQ(attachmentChanges, 2);
    EXPECT_EQ(featureChanges, 2);
}

}  // namespace
}  // namespace tandril
