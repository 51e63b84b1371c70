#include <gtest/gtest.h>

#include "app/reports/ReportText.h"

namespace tandril {
namespace {

using T = ReportText;

TEST(ReportTextTest, SafeAlphabets) {
    EXPECT_EQ(T::word("Phone 8 Pro \u2713"), "Phone 8 Pro _");
    EXPECT_EQ(T::word(std::string(100, 'a')), std::string(64, 'a'));
    EXPECT_EQ(T::symbol("a+b"), "a_b");
    EXPECT_EQ(T::word("a+b"), "a+b");
    EXPECT_EQ(T::word("caf\u00E9 \U0001F44D\U0001F3FD"), "caf_ __");  // one underscore per code point
    EXPECT_EQ(T::symbol("ns::f<int>() $x"), "ns::f<int>() $x");
    EXPECT_EQ(T::word("tab\there", 5), "tab_h");
}

// A line's category is the first bracketed word, when its bracket opens within 32 characters:
// counted as a person reads them, so a stamp of wide letters may take more bytes.
TEST(ReportTextTest, ACategoryOpensWithinTheFirst32Characters) {
    const std::string wide = "\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9";  // 10 characters, 20 bytes
    const struct {
        std::string line;
        std::optional<std::string> category;
    } cases[] = {
        {"[camera] started", "camera"},
        {std::string(32, 'x') + "[mic] on", "mic"},
        {std::string(33, 'x') + "[mic] on", std::nullopt},
        {wide + std::string(22, 'x') + "[usb] attached", "usb"},
        {wide + std::string(23, 'x') + "[usb] attached", std::nullopt},
        {"no bracket", std::nullopt},
        {"[never closed", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(T::category(c.line), c.category) << c.line;
}

TEST(ReportTextTest, LineRedactionRemovesSecretsAddressesPathsAndNumbers) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"a\tb\nc\x7f" "d", "a b c d"},
        {"open app://a/b?c=1 now", "open <link> now"},
        {"fetch https://user:token@example.com/x?key=s3cr3t done", "fetch <link> done"},
        {"FTP://x", "FTP://x"},
        {"saved to /Users/me/Desktop/file.txt ok", "saved to <path>"},
        {"~/Library/x", "<path>"},
        {"data/Users/x", "data/Users/x"},
        {"read /home/alice/.ssh/id_ed25519 failed", "read <path>"},
        {"mounted /media/alice/USB", "mounted <path>"},
        {"socket /run/user/1000/bus", "socket <path>"},
        {"mail alice.smith+x@example.co.uk now", "mail <removed> now"},
        {"title \"Bank: 4111 1111\" shown", "title \"<removed>\" shown"},
        {"said \u201Chello there\u201D and \u2018x\u2019", "said <removed> and <removed>"},
        {"call +1 (555) 123-4567", "call <removed>"},
        {"code 1234567", "code 1234567"},
        {"code 12345678", "code <removed>"},
        {"on 2024-05-01", "on 2024-05-01"},
        {"at 2024-05-01 12:30", "at <removed>:30"},
        {"2025-03-01T09:30:00Z [link] up", "2025-03-01T09:30:00Z [link] up"},
        {"card \u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668", "card <removed>"},  // Arabic-Indic digits
        {"", ""},
    };
    for (const auto& [input, output] : rows) EXPECT_EQ(T::line(input), output) << input;
    EXPECT_EQ(T::characterCount(T::line(std::string(301, 'x'))), 300u);
    const auto accented = T::line(std::string(299, 'x') + "e\u0301e\u0301");
    EXPECT_EQ(T::characterCount(accented), 300u);
    EXPECT_EQ(accented, std::string(299, 'x') + "e\u0301");  // never half a character
}

TEST(ReportTextTest, CrashDetailQuotesOnlyRuntimeWrittenReasons) {
    EXPECT_EQ(T::crashDetail(std::nullopt), std::nullopt);
    EXPECT_EQ(T::crashDetail(""), std::nullopt);
    EXPECT_EQ(T::crashDetail(" \n \n"), std::nullopt);
    EXPECT_EQ(T::crashDetail("abort() called\nat line 2"), "abort() called");
    EXPECT_EQ(T::crashDetail("Fatal error: Index out of range: file a.c, line 7"),
              "Fatal error: Index out of range: file a.c, line 7");
    EXPECT_EQ(T::crashDetail("terminate called after throwing an instance of 'std::bad_alloc'\n  what(): x"),
              "terminate called after throwing an instance of 'std::bad_alloc'");
    EXPECT_EQ(T::crashDetail("card number 1234"), "<removed 16 chars>");
    EXPECT_EQ(T::crashDetail("  two\nlines  "), "<removed 9 chars>");
}

TEST(ReportTextTest, DeviceNamesAreFoundAndReplacedInTheExcerpt) {
    EXPECT_EQ(T::names({"2025-03-01T09:30:00Z [link] up Blue Phone route=wifi", "needs Blue Phone unlocked",
                        "2025-03-01T09:30:00Z [link] down Mi after 3s", "2025-03-01T09:30:00Z [link] up device=abc route=x"}),
              (std::set<std::string>{"Blue Phone"}));

    const std::string t = "2025-03-01T09:30:00Z ";
    const std::vector<std::string> lines = {
        t + "[link] up Blue Phone Pro route=usb",
        std::string(33, 'x') + "[link] hidden",
        "no brackets at all",
        t + "[secret-category] Blue Phone",
        t + "[session] BLUE PHONE ended",
        t + "[pairing] paired with Kitchen Tab and Blue Phone Pro",
        t + "[usb] call +1 (555) 123-4567 from \"Mum\"",
    };
    EXPECT_EQ(T::log(lines, {"  Blue Phone\t", "Blue", "Kitchen Tab", "ab"}, 10),
              (std::vector<std::string>{t + "[link] up <device> route=usb", t + "[session] <device> ended",
                                        t + "[pairing] paired with <device> and <device>", t + "[usb] call <removed> from \"<removed>\""}));
    EXPECT_EQ(T::log(lines, {}, 2).size(), 2u);
    EXPECT_EQ(T::log(lines, {}, 2)[1], t + "[usb] call <removed> from \"<removed>\"");
    EXPECT_TRUE(T::log({}, {"x"}, 400).empty());

    EXPECT_EQ(T::category(t + "[link] up"), "link");
    EXPECT_EQ(T::category("[a] [b]"), "a");
    EXPECT_EQ(T::category("x [open"), std::nullopt);
}

TEST(ReportTextTest, IsoTimes) {
    EXPECT_EQ(T::iso(1740821400), "2025-03-01T09:30:00Z");
    EXPECT_EQ(T::iso(1740821400.999), "2025-03-01T09:30:00Z");
}

}  // namespace
}  // namespace tandril
