#include <gtest/gtest.h>

#include "app/updates/UpdatePolicy.h"

namespace tandril {
namespace {

using P = UpdatePolicy;

TEST(UpdatePolicyTest, InstallTimingAndReminder) {
    EXPECT_EQ(P::install(std::nullopt), P::Install(P::Now{}));
    EXPECT_EQ(P::install("the file transfer"), P::Install(P::Wait{"the file transfer"}));
    EXPECT_EQ(P::install(""), P::Install(P::Wait{""}));

    const Date since = 1000;
    EXPECT_TRUE(P::shouldNotifyReady(since, since + 86400, "Mirror", false));
    EXPECT_FALSE(P::shouldNotifyReady(since, since + 86399, "Mirror", false));
    EXPECT_FALSE(P::shouldNotifyReady(since, since + 999999, "Mirror", true));
    EXPECT_FALSE(P::shouldNotifyReady(since, since + 999999, std::nullopt, false));
    EXPECT_FALSE(P::shouldNotifyReady(std::nullopt, since + 999999, "Mirror", false));
}

TEST(UpdatePolicyTest, PendingRecordRecognisesOnlyTheFirstLaunchOfItsTarget) {
    const P::PendingInstall record{"2.0", "119", "2.1", "120", "notes"};
    EXPECT_EQ(P::installed(record, "120"), record);
    EXPECT_EQ(P::installed(record, "119"), std::nullopt);
    EXPECT_EQ(P::installed(P::PendingInstall{"2.1", "120", "2.1", "120", ""}, "120"), std::nullopt);
    EXPECT_EQ(P::installed(std::nullopt, "120"), std::nullopt);

    EXPECT_EQ(P::PendingInstall::fromJson(record.json()), record);
    EXPECT_EQ(P::PendingInstall::fromJson(
                  R"({"notes":"n","toBuild":"2","toVersion":"b","fromBuild":"1","fromVersion":"a","extra":3})"),
              (P::PendingInstall{"a", "1", "b", "2", "n"}));
    for (const char* broken : {R"({"fromVersion":"a","fromBuild":"1","toVersion":"b","toBuild":"2"})",
                               R"({"fromVersion":"a","fromBuild":1,"toVersion":"b","toBuild":"2","notes":""})", "[]",
                               "not json"})
        EXPECT_EQ(P::PendingInstall::fromJson(broken), std::nullopt) << broken;
}

TEST(UpdatePolicyTest, FailureSentences) {
    const std::string check = "Couldn\u2019t check for updates";
    const std::vector<std::tuple<std::string, long long, std::string>> rows = {
        {"NSURLErrorDomain", 4001, check},
        {"any", 4001, "Couldn\u2019t install the update"},
        {"any", 1002, check},
        {"any", 2001, "Couldn\u2019t download the update"},
        {"any", 3002, "Couldn\u2019t verify the update"},
        {"any", 5000, check},
        {"any", 3003, check},
    };
    for (const auto& [domain, code, text] : rows) EXPECT_EQ(P::message(domain, code), text) << domain << code;
}

TEST(UpdatePolicyTest, ReleaseNotesBecomePlainText) {
    const std::vector<std::tuple<std::optional<std::string>, std::optional<std::string>, std::string>> rows = {
        {"<ul><li>Faster mirroring</li><li>Fixes</li></ul>", "html", "\u2022 Faster mirroring\n\u2022 Fixes"},
        {"<p>A &amp; B</p><p>C</p>", std::nullopt, "A & B\nC"},
        {"a < b", "plain-text", "a < b"},
        {"a < b", std::nullopt, "a < b"},
        {"<P>one<P>two", "html", "onetwo"},
        {"  first  \n\n\t indented\u00A0\n\r\nlast   ", "plain-text", "first\nindented\nlast"},
        {"line<br/>next<br>third", "plain-text", "line\nnext\nthird"},
        {"&quot;q&quot; &#39;s&#39;&nbsp;x &copy;", "html", "\"q\" 's' x &copy;"},
        {std::nullopt, "html", ""},
        {"", std::nullopt, ""},
    };
    for (const auto& [notes, format, text] : rows) EXPECT_EQ(P::plainNotes(notes, format), text) << notes.value_or("-");
}

TEST(UpdatePolicyTest, NoticeTexts) {
    auto installed = P::installedNotification("2.1", "\u2022 Faster mirroring\n\u2022 Fixes");
    EXPECT_EQ(installed.title, "Update Installed");
    EXPECT_EQ(installed.body, "Version 2.1 is installed. Faster mirroring.");
    EXPECT_EQ(P::installedNotification("2.1", "").body, "Version 2.1 is installed.");
    EXPECT_EQ(P::installedNotification("2.1", "Done!").body, "Version 2.1 is installed. Done!");

    const std::string longLine(130, 'x');
    EXPECT_EQ(P::installedNotification("2.1", longLine).body,
              "Version 2.1 is installed. " + std::string(117, 'x') + "\u2026");
    // Characters are user-perceived: an accented letter of two code points counts once.
    std::string accented;
    for (int i = 0; i < 121; ++i) accented += "e\u0301";
    const auto cut = P::headline(accented);
    std::string expected;
    for (int i = 0; i < 117; ++i) expected += "e\u0301";
    EXPECT_EQ(cut, expected + "\u2026");
    EXPECT_EQ(P::headline(std::string(120, 'y')), std::string(120, 'y'));

    const auto ready = P::readyNotification("2.1", "a session");
    EXPECT_EQ(ready.title, "Update Ready");
    EXPECT_EQ(ready.body, "Version 2.1 installs when a session ends. Restart Now ends a session.");
}

}  // namespace
}  // namespace tandril
