#include "app/messages-window/MessagesLayout.h"
#include "app/messages-window/MessagesSave.h"
#include "app/messages-window/MessagesViews.h"

#include <fstream>
#include <limits>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include "support/StandardInputAside.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace tandril {
namespace messages_rules_test {

using Device = MessagesModel::Device;
using Load = MessagesModel::Load;
using State = MessagesDetailState;
using lumo::LumoSymbolName;

TEST(MessagesLayout, SidebarWidthFollowsTheWindow) {
    struct Case {
        double window, sidebar, detail;
    };
    for (const Case c : {Case{500, 256, 228}, Case{640, 256, 368}, Case{800, 256, 528}, Case{900, 288, 596},
                         Case{1000, 320, 664}, Case{1125, 360, 749}, Case{1600, 360, 1224}, Case{2000, 360, 1624}}) {
        EXPECT_DOUBLE_EQ(MessagesLayout::sidebar(c.window), c.sidebar) << c.window;
        EXPECT_DOUBLE_EQ(c.window - MessagesLayout::sidebar(c.window) - 2 * MessagesLayout::paneInset, c.detail) << c.window;
    }
}

TEST(MessagesTexts, TitlesAndMissingGrants) {
    using messagestexts::title;
    EXPECT_EQ(title(std::vector<QString>{}), "Unknown sender");
    EXPECT_EQ(title(std::vector<QString>{"", "Beta"}), "Unknown sender");
    EXPECT_EQ(title(std::vector<QString>{"Alpha"}), "Alpha");
    EXPECT_EQ(title(std::vector<QString>{"Alpha", "Beta", "Gamma"}), "Alpha +2");
    EXPECT_EQ(title(std::optional<SmsThreadSummary>()), "Unknown sender");
    EXPECT_EQ(title(SmsThreadSummary{1, {"A1", "A2"}, "", 0, 0, {"", "Beta"}, {}}), "A1 +1");
    // Fewer names than addresses: the addresses stand in.
    EXPECT_EQ(title(SmsThreadSummary{1, {"A1", "A2"}, "", 0, 0, {}, {}}), "A1 +1");
    EXPECT_EQ(title(SmsThreadSummary{1, {"A1"}, "", 0, 0, {"<b>Ann</b>"}, {}}), "<b>Ann</b>");

    struct Case {
        bool read, send, receive;
        const char* words;
    };
    for (const Case c : {Case{true, true, true, ""}, Case{true, true, false, "receive"}, Case{false, false, true, "read and send"},
                         Case{false, false, false, "read, send, and receive"}}) {
        MessagesCapabilities caps{true, c.read, c.send, c.receive, 1, 1, 2000};
        EXPECT_EQ(messagestexts::missingGrants(caps), c.words);
    }
}

Device device(bool connected, std::optional<MessagesCapabilities> caps, Load load = Load::idle(),
              std::vector<SmsThreadSummary> threads = {}) {
    return Device{"fp", "Pixel 7", connected, caps, std::move(threads), std::nullopt, load};
}

TEST(MessagesDetail, FirstMatchingStateDecides) {
    const MessagesCapabilities all{true, true, true, true, 1, 1, 2000};
    const MessagesCapabilities noSend{true, true, false, true, 1, 1, 2000};
    const MessagesCapabilities noSmsNoRead{false, false, true, true, 1, 1, 2000};
    const MessagesCapabilities noReadNoSend{true, false, false, true, 1, 1, 2000};
    const std::vector<SmsThreadSummary> one{SmsThreadSummary{1, {"+1"}, "", 0, 0, {}, {}}};
    struct Case {
        const char* what;
        std::optional<Device> device;
        bool drafting, open, permission;
        State::Show show;
        State::Glyph glyph;
        QString title;
        QString detail;
        State::Action action;
        bool primary;
    };
    const Case cases[] = {
        {"none", std::nullopt, false, false, true, State::Show::state, State::Glyph::symbol, "No Android Connected",
         "Pair an Android phone from the Tandril menu to read and send its text messages here.", State::Action::none, false},
        {"offline", device(false, all), true, true, true, State::Show::state, State::Glyph::symbol, "Pixel 7",
         "Pixel 7 is offline. Messages appear when it is connected to this Mac over Wi-Fi.", State::Action::none, false},
        {"waiting", device(true, std::nullopt), false, false, true, State::Show::state, State::Glyph::working, "",
         "Waiting for Pixel 7. If this stays, update Tandril on Android.", State::Action::none, false},
        {"no network beats permission", device(true, noSmsNoRead), false, false, true, State::Show::state,
         State::Glyph::symbol, "No Mobile Network", "Pixel 7 has no mobile network for text messages.", State::Action::none,
         false},
        {"permission", device(true, noReadNoSend), false, false, true, State::Show::state, State::Glyph::symbol,
         "Allow SMS on Android",
         "Tandril on Pixel 7 needs permission to read and send text messages. Choose Open on Android, then Allow on Pixel 7.",
         State::Action::openPermission, true},
        {"permission without action", device(true, noReadNoSend), false, false, false, State::Show::state,
         State::Glyph::symbol, "Allow SMS on Android",
         "Tandril on Pixel 7 needs permission to read and send text messages. Choose Open on Android, then Allow on Pixel 7.",
         State::Action::none, false},
        {"drafting over a failed load", device(true, all, Load::failed("timeout")), true, false, true,
         State::Show::conversation, State::Glyph::symbol, "", "", State::Action::none, false},
        {"open over a failed load", device(true, all, Load::failed("timeout")), false, true, true, State::Show::conversation,
         State::Glyph::symbol, "", "", State::Action::none, false},
        {"failed", device(true, all, Load::failed("timeout")), false, false, true, State::Show::state, State::Glyph::failed,
         "", "Couldn\u2019t load conversations: No answer from Android. Check that Tandril is open on Pixel 7.",
         State::Action::retryLoad, false},
        {"empty", device(true, all, Load::loaded()), false, false, true, State::Show::state, State::Glyph::symbol,
         "No Text Messages", "SMS conversations on Pixel 7 appear here.", State::Action::newMessage, true},
        {"empty, no send", device(true, noSend, Load::loaded()), false, false, true, State::Show::state, State::Glyph::symbol,
         "No Text Messages", "SMS conversations on Pixel 7 appear here.", State::Action::none, false},
        {"loaded", device(true, all, Load::loaded(), one), false, false, true, State::Show::state, State::Glyph::symbol, "",
         "Choose a conversation, or start a new message.", State::Action::newMessage, false},
        {"loaded, no send", device(true, noSend, Load::loaded(), one), false, false, true, State::Show::state,
         State::Glyph::symbol, "",
         "Choose a conversation. Sending is off until SMS send permission is allowed on Android.", State::Action::none, false},
        {"loading", device(true, all, Load::loading()), false, false, true, State::Show::state, State::Glyph::working, "",
         "Getting conversations from Pixel 7", State::Action::none, false},
    };
    for (const Case& c : cases) {
        const auto s = State::decide(c.device ? &*c.device : nullptr, c.drafting, c.open, c.permission);
        EXPECT_EQ(s.show, c.show) << c.what;
        if (s.show == State::Show::conversation) continue;
        EXPECT_EQ(s.glyph, c.glyph) << c.what;
        EXPECT_EQ(s.title, c.title) << c.what;
        EXPECT_EQ(s.detail, c.detail) << c.what;
        EXPECT_EQ(s.action, c.action) << c.what;
        EXPECT_EQ(s.primary, c.primary) << c.what;
        EXPECT_EQ(s.accessibleLabel(), c.title.isEmpty() ? c.detail : c.title + ". " + c.detail) << c.what;
    }
}

TEST(MessagesList, FilterAndSearch) {
    const SmsThreadSummary known{1, {"+1 555-0100"}, "See you at the caf\u00e9", 0, 0, {"Ann Lee"}, {"Family"}};
    const SmsThreadSummary blank{2, {"+15550199"}, "Code 1234", 0, 0, {""}, {"Work", "family"}};
    struct Case {
        const char* filter;
        const char* search;
        bool known, blank;
    };
    for (const Case c : {Case{"All", "", true, true}, Case{"Contacts", "", true, false}, Case{"Unknown", "", false, true},
                         Case{"Family", "", true, false}, Case{"family", "", false, true}, Case{"Work", "", false, true},
                         Case{"All", " \t ", true, true}, Case{"All", "ANN", true, false}, Case{"All", "5550100", false, false},
                         Case{"All", "555-01", true, false}, Case{"All", "cafe", false, false},
                         Case{"All", "CAF\u00c9", true, false}, Case{"All", "code", false, true},
                         Case{"Contacts", "code", false, false}}) {
        MessagesListFilter f;
        f.filter = QString::fromUtf8(c.filter);
        f.search = QString::fromUtf8(c.search);
        EXPECT_EQ(f.matches(known), c.known) << c.filter << "/" << c.search;
        EXPECT_EQ(f.matches(blank), c.blank) << c.filter << "/" << c.search;
    }
    const std::vector<SmsThreadSummary> threads{
        SmsThreadSummary{1, {}, "", 0, 0, {}, {"item 10", "Beta"}}, SmsThreadSummary{2, {}, "", 0, 0, {}, {"item 9", "beta"}},
        SmsThreadSummary{3, {}, "", 0, 0, {}, {"Beta", "alpha"}}};
    const QStringList groups = MessagesListFilter::groupTitles(threads);
    ASSERT_EQ(groups.size(), 5);
    EXPECT_EQ(groups.front(), "alpha");
    EXPECT_EQ(groups.mid(3), (QStringList{"item 9", "item 10"}));
    // Equal numbers, with leading zeros or without, leave the order to what follows them.
    EXPECT_EQ(MessagesListFilter::groupTitles({SmsThreadSummary{1, {}, "", 0, 0, {}, {"Floor 0 West", "Floor 00 East"}}}),
              (QStringList{"Floor 00 East", "Floor 0 West"}));
    EXPECT_EQ(MessagesListFilter::options({"G"}), (QStringList{"All", "Contacts", "G", "Unknown"}));
}

TEST(MessagesComposer, ByteBudget) {
    const MessagesCapabilities small{true, true, true, true, 1, 1, 10};
    const QString euro = QString::fromUtf8("\u20ac");  // three bytes
    struct Case {
        const char* what;
        QString text;
        std::optional<MessagesCapabilities> caps;
        bool enabled, staged, sendable;
    };
    const Case cases[] = {
        {"plain", "hello", std::nullopt, true, false, true},
        {"disabled", "hello", std::nullopt, false, false, false},
        {"blank", " \n\t", std::nullopt, true, false, false},
        {"blank with a picture", " \n", std::nullopt, true, true, true},
        {"empty with a picture", "", std::nullopt, true, true, true},
        {"nul", QString("a") + QChar(0) + "b", std::nullopt, true, false, false},
        {"nul with a picture", QString("a") + QChar(0), std::nullopt, true, true, false},
        {"ten bytes under a limit of ten", euro + euro + euro + "x", small, true, false, true},
        {"eleven bytes", euro + euro + euro + "xy", small, true, false, false},
        {"eleven bytes with a picture", euro + euro + euro + "xy", small, true, true, false},
        {"2000 bytes", QString(2000, 'a'), std::nullopt, true, false, true},
        {"2001 bytes", QString(2000, 'a') + "b", std::nullopt, true, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MessagesComposerRule::sendable(c.text, c.caps, c.enabled, c.staged), c.sendable) << c.what;

    struct Count {
        QString text;
        std::optional<QString> shown;
        QString label;
    };
    const Count counts[] = {
        {QString(1599, 'a'), std::nullopt, "401 bytes left"},
        {QString(1600, 'a'), QString("400"), "400 bytes left"},
        {QString(533, euro[0]) + "a", QString("400"), "400 bytes left"},  // 1600 bytes in 534 characters
        {QString(2000, 'a'), QString("0"), "0 bytes left"},
        {QString(2010, 'a'), QString("-10"), "0 bytes left"},
    };
    for (const Count& c : counts) {
        EXPECT_EQ(MessagesComposerRule::counter(c.text, std::nullopt), c.shown) << c.text.size();
        EXPECT_EQ(MessagesComposerRule::counterLabel(c.text, std::nullopt), c.label) << c.text.size();
    }
}

TEST(MessagesTranscript, RunsUseCheckedTimeDifferences) {
    const auto message = [](std::int64_t date, SmsBox box = SmsBox::inbox) {
        return SmsMessage{1, 1, "+1", "x", date, box, true, false, {}};
    };
    constexpr auto low = std::numeric_limits<std::int64_t>::min();
    constexpr auto high = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::int64_t earlier, later;
        SmsBox laterBox;
        bool same;
    };
    for (const Case c : {Case{0, 599999, SmsBox::inbox, true}, Case{0, 600000, SmsBox::inbox, false},
                         Case{1000, 1000, SmsBox::inbox, true}, Case{1000, 999, SmsBox::inbox, true},
                         Case{0, 10, SmsBox::sent, false}, Case{low, high, SmsBox::inbox, false},
                         Case{high, low, SmsBox::inbox, false}, Case{high - 5, high, SmsBox::inbox, true}})
        EXPECT_EQ(MessagesTranscript::sameRun(message(c.earlier), message(c.later, c.laterBox)), c.same)
            << c.earlier << " " << c.later;
    // Sent, failed and queued are one side.
    EXPECT_TRUE(MessagesTranscript::sameRun(message(0, SmsBox::sent), message(5, SmsBox::queued)));
    // Five minutes apart on either side of midnight: two days, two runs; the last of a list ends its run.
    const MessagesCalendar utc{"gregorian", "UTC"};
    const std::int64_t midnight = 20 * 86'400'000ll;
    EXPECT_FALSE(MessagesTranscript::sameRun(message(midnight - 150'000), message(midnight + 150'000), utc));
    EXPECT_TRUE(MessagesTranscript::sameRun(message(midnight + 1'000), message(midnight + 300'000), utc));
    const SmsMessage last = message(midnight);
    EXPECT_TRUE(MessagesTranscript::endsRun(last, nullptr, utc));
    const SmsMessage sent = message(midnight + 1000, SmsBox::sent);
    EXPECT_TRUE(MessagesTranscript::endsRun(last, &sent, utc));
}

void write(const std::filesystem::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(MessagesSave, FreeNumberedNames) {
    EXPECT_EQ(MessagesSave::candidate("/c/photo.jpg", 1), "photo.jpg");
    EXPECT_EQ(MessagesSave::candidate("/c/photo.jpg", 2), "photo 2.jpg");
    EXPECT_EQ(MessagesSave::candidate("/c/notes", 3), "notes 3");
    EXPECT_EQ(MessagesSave::candidate("/c/a.tar.gz", 2), "a.tar 2.gz");

    test::TempFolder cache("save-src"), downloads("save-dst");
    write(cache / "photo.jpg", "picture");
    test::ScopedEnvironment env;
    env.set("XDG_DOWNLOAD_DIR", downloads.path().string());
    for (const char* expected : {"photo.jpg", "photo 2.jpg", "photo 3.jpg"}) {
        const auto copy = MessagesSave::toDownloads(cache / "photo.jpg");
        ASSERT_TRUE(copy);
        EXPECT_EQ(*copy, downloads / expected);
        EXPECT_EQ(test::readFile(*copy), "picture");
    }
    // A gap is reused; an existing file is never written over.
    std::filesystem::remove(downloads / "photo 2.jpg");
    write(downloads / "photo.jpg", "mine");
    EXPECT_EQ(MessagesSave::copy(cache / "photo.jpg", downloads), downloads / "photo 2.jpg");
    EXPECT_EQ(test::readFile(downloads / "photo.jpg"), "mine");
    // A dangling link in the way counts as taken, and is not followed.
    std::filesystem::create_symlink(downloads / "elsewhere", downloads / "photo 4.jpg");
    EXPECT_EQ(MessagesSave::copy(cache / "photo.jpg", downloads), downloads / "photo 5.jpg");
    EXPECT_FALSE(std::filesystem::exists(downloads / "elsewhere"));

    test::TempFolder full("save-full");
    write(full / "photo.jpg", "x");
    for (int n = 2; n < 999; ++n) write(full / MessagesSave::candidate("photo.jpg", n), "x");
    EXPECT_EQ(MessagesSave::copy(cache / "photo.jpg", full), full / "photo 999.jpg") << "the last free number";
    EXPECT_FALSE(MessagesSave::copy(cache / "photo.jpg", full));
    EXPECT_FALSE(std::filesystem::exists(full / "photo 1000.jpg"));
    // A source that cannot be read leaves nothing behind.
    EXPECT_FALSE(MessagesSave::copy(cache / "missing.jpg", downloads));
    EXPECT_FALSE(std::filesystem::exists(downloads / "missing.jpg"));
}

TEST(MessagesSave, ReplaceKeepsTheOldFileOnFailure) {
    test::TempFolder folder("save-as");
    write(folder / "new.txt", "new content");
    write(folder / "target.txt", "old content");
    EXPECT_EQ(MessagesSave::replace(folder / "new.txt", folder / "target.txt"), folder / "target.txt");
    EXPECT_EQ(test::readFile(folder / "target.txt"), "new content");

    write(folder / "target.txt", "old content");
    EXPECT_FALSE(MessagesSave::replace(folder / "missing.txt", folder / "target.txt"));
    EXPECT_EQ(test::readFile(folder / "target.txt"), "old content");
    // No temporary file is left beside it.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.path())) ++entries;
    EXPECT_EQ(entries, 2);
    EXPECT_FALSE(MessagesSave::replace(folder / "new.txt", folder / "no-such-folder" / "x.txt"));
}

// An app started with its standard input closed is handed descriptor 0 for the file it saves: a file
// like any other.
TEST(MessagesSave, ASaveHandedDescriptorZeroSaves) {
    test::TempFolder folder("save-fd0");
    write(folder / "new.txt", "new content");
    std::optional<std::filesystem::path> replaced, copied;
    {
        test::StandardInputAside input;
        ASSERT_TRUE(input.ok());
        replaced = MessagesSave::replace(folder / "new.txt", folder / "target.txt");
        copied = MessagesSave::copy(folder / "new.txt", folder);
    }
    EXPECT_EQ(replaced, folder / "target.txt");
    EXPECT_EQ(copied, folder / "new 2.txt");
    EXPECT_EQ(test::readFile(folder / "target.txt"), "new content");
    EXPECT_EQ(test::readFile(folder / "new 2.txt"), "new content");
}

}  // namespace messages_rules_test
}  // namespace tandril
