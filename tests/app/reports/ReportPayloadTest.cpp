#include <gtest/gtest.h>

#include "app/reports/ReportPayload.h"
#include "app/reports/ReportText.h"

namespace tandril {
namespace {

using nlohmann::json;

MacReportFacts facts() {
    MacReportFacts f;
    f.install = "0123456789abcdef0123456789abcdef";
    f.kind = ReportKind::crash;
    f.sentAt = 1740821400;
    f.version = "2.1";
    f.build = 105;
    f.buildID = "AB:CD:EF:01:23:45";
    f.channel = "qa";
    f.model = "ThinkPad X1 \u2122";
    f.osName = "Debian GNU/Linux";
    f.osVersion = "12";
    f.arch = "x86_64";
    return f;
}

TEST(ReportPayloadTest, TheBodyIsSortedCompactJsonWithBoundedFields) {
    auto f = facts();
    const auto body = ReportPayload::body(f);
    const auto keys = json::parse(body);
    std::vector<std::string> names;
    for (auto it = keys.begin(); it != keys.end(); ++it) names.push_back(it.key());
    EXPECT_EQ(names, (std::vector<std::string>{"app", "crashes", "device", "install", "kind", "log", "platform", "schema",
                                               "sent_at"}));
    EXPECT_EQ(body, keys.dump());  // compact, keys in ascending order
    EXPECT_EQ(body.rfind("{\"app\":{\"build\":105,\"channel\":\"qa\",\"id\":\"abcdef012345\"", 0), 0u);
    EXPECT_EQ(keys["device"], (json{{"arch", "x86_64"}, {"model", "ThinkPad X1 _"}, {"os", "Debian GNU/Linux 12"}}));
    EXPECT_EQ(keys["platform"], "mac");
    EXPECT_EQ(keys["kind"], "crash");
    EXPECT_EQ(keys["sent_at"], "2025-03-01T09:30:00Z");
    EXPECT_EQ(keys["schema"], 1);
}

TEST(ReportPayloadTest, NotesHelpersBuildsTriggersAndCrashes) {
    auto f = facts();
    f.note = " \n\t ";
    f.build = -4;
    f.helpers = {{"Mirror", "aa"}, {std::string(33, 'a'), "bb"}};
    auto object = ReportPayload::build(f);
    EXPECT_FALSE(object.contains("note"));
    EXPECT_FALSE(object["app"].contains("helpers"));
    EXPECT_EQ(object["app"]["build"], 0);

    f.note = "  " + std::string(1500, 'n') + "  ";
    f.helpers = {{"cable-agent", "DE-AD-BE-EF"}};
    f.kind = ReportKind::sessionEnd;
    f.trigger = ReportTrigger{"wifi-lost", "mirror", std::nullopt};
    for (int i = 0; i < 12; ++i) {
        MacCrashRecord record;
        record.at = 1000 + i;
        record.process = "Tandril";
        record.exception = std::string(1, 'E');
        f.crashes.push_back(record);
    }
    object = ReportPayload::build(f);
    EXPECT_EQ(object["note"], std::string(1000, 'n'));
    EXPECT_EQ(object["app"]["helpers"], (json{{"cable-agent", "deadbeef"}}));
    EXPECT_EQ(object["trigger"], (json{{"cause", "wifi-lost"}, {"mode", "mirror"}}));
    EXPECT_EQ(object["kind"], "session-end");
    ASSERT_EQ(object["crashes"].size(), 8u);
    EXPECT_EQ(object["crashes"][0]["at"], ReportText::iso(1011));

    EXPECT_EQ(reportKindFromRaw("session-end"), ReportKind::sessionEnd);
    for (const char* raw : {"Session-End", "session_end", ""}) EXPECT_EQ(reportKindFromRaw(raw), std::nullopt) << raw;
}

TEST(ReportPayloadTest, TheLogIsHalvedUntilTheBodyFits) {
    auto f = facts();
    const std::string t = "2025-03-01T09:30:00Z [app] ";
    for (int i = 0; i < 1000; ++i) f.log.push_back(t + "line " + std::to_string(i) + " " + std::string(200, 'x'));
    auto object = ReportPayload::build(f);
    auto body = json::parse(ReportPayload::body(f));
    EXPECT_EQ(body["log"].size(), 400u);
    EXPECT_EQ(body["log"][0].get<std::string>().substr(0, t.size() + 8), t + "line 600");

    // 400 quoted lines of 300 characters are about 125 KB; crash records push the body over.
    for (auto& line : f.log) line = t + std::string(300, 'y');
    MacCrashRecord big;
    big.process = "Tandril";
    big.exception = "E";
    big.stack.assign(60, std::string(300, 's'));
    for (int i = 0; i < 8; ++i) {
        big.at = i;
        f.crashes.push_back(big);
    }
    body = json::parse(ReportPayload::body(f));
    EXPECT_LT(body.dump().size(), ReportPayload::bodyBytes + 1);
    EXPECT_EQ(body["log"].size(), 200u);  // 400, then the older 200 dropped

    // Still too large with no log left: returned as it is.
    for (auto& record : f.crashes) record.stack.assign(200, std::string(300, 's'));
    body = json::parse(ReportPayload::body(f));
    EXPECT_TRUE(body["log"].empty());
    EXPECT_GT(body.dump().size(), ReportPayload::bodyBytes);
}

TEST(ReportPayloadTest, TextThatIsNotUtf8IsRepairedNotLost) {
    auto f = facts();
    f.install = std::string("ab\xff", 3);
    f.log = {std::string("2025-03-01T09:30:00Z [app] bad \xc3", 32)};
    const auto body = ReportPayload::body(f);
    EXPECT_NE(body, "{}");
    EXPECT_EQ(json::parse(body)["log"].size(), 1u);
}

}  // namespace
}  // namespace tandril
