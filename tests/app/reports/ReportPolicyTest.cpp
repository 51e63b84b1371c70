#include <gtest/gtest.h>

#include <fstream>

#include "app/reports/ReportPolicy.h"
#include "app/reports/ReportsConfiguration.h"
#include "support/TempHome.h"

namespace tandril {
namespace {

namespace fs = std::filesystem;

TEST(ReportPolicyTest, UnexplainedSessionEndsBecomeTriggers) {
    using P = ReportPolicy;
    EXPECT_EQ(P::unexplained().size(), 19u);
    EXPECT_EQ(P::sessionEnd("session", "exit Mirror route=wifi outcome=wifi-lost reason=x"),
              (ReportTrigger{"wifi-lost", "mirror", "wifi"}));
    EXPECT_EQ(P::sessionEnd("session", "exit External Display route=usb outcome=cable-failed reason=y"),
              (ReportTrigger{"cable-failed", "external-display", "usb"}));
    EXPECT_EQ(P::sessionEnd("session", "exit Duzu route=usb outcome=unknown reason="), (ReportTrigger{"unknown", "flow", "usb"}));
    EXPECT_EQ(P::sessionEnd("session", "exit Bildschirm route=wifi outcome=wifi-lost reason=x"),
              (ReportTrigger{"wifi-lost", std::nullopt, "wifi"}));
    for (const auto& [category, message] : std::vector<std::pair<std::string, std::string>>{
             {"session", "exit Mirror route=wifi outcome=none reason=x"},
             {"session", "exit Mirror route=wifi outcome=stopped-on-mac reason=x"},
             {"Session", "exit Mirror route=wifi outcome=wifi-lost reason=x"},
             {"link", "exit Mirror route=wifi outcome=wifi-lost reason=x"},
             {"session", " exit Mirror route=wifi outcome=wifi-lost reason=x"},
             {"report", "kind=crash outcome=failed code=0"}})
        EXPECT_EQ(P::sessionEnd(category, message), std::nullopt) << category << ": " << message;
}

TEST(ReportPolicyTest, AutomaticReportsAreLimited) {
    using P = ReportPolicy;
    const Date now = 1'000'000;
    EXPECT_TRUE(P::mayAutoSend(now, {}));
    EXPECT_FALSE(P::mayAutoSend(now, {now - 5000, now - 4000, now - 3000, now - 2000, now - 1000, now - 700}));
    EXPECT_FALSE(P::mayAutoSend(now, {now - 5000, now - 4000, now - 3000, now - 2000, now - 599}));
    EXPECT_TRUE(P::mayAutoSend(now, {now - 5000, now - 4000, now - 3000, now - 2000, now - 600}));
    EXPECT_TRUE(P::mayAutoSend(now, {now - 86400, now - 86400, now - 86400, now - 86400, now - 86400, now - 86400}));
    EXPECT_TRUE(P::mayAutoSend(now, {now + 10}));

    EXPECT_EQ(P::remember(now, {now - 86400, now - 86399, now + 5}), (std::vector<Date>{now - 86399, now + 5, now}));
    std::vector<Date> twelve;
    for (int i = 12; i >= 1; --i) twelve.push_back(now - i * 1000);
    auto kept = P::remember(now, twelve);
    ASSERT_EQ(kept.size(), 12u);
    EXPECT_EQ(kept.front(), twelve[1]);
    EXPECT_EQ(kept.back(), now);
}

TEST(ReportPolicyTest, BuildIdentitiesHashTheExecutables) {
    const auto bundle = test::makeTempFolder("tandril-bundle");
    EXPECT_EQ(BuildIdentity::id(bundle / "missing"), std::nullopt);
    EXPECT_TRUE(BuildIdentity::helpers(bundle).empty());
    for (const auto& [helper, path] : BuildIdentity::helperTable()) {
        if (helper == "camera") continue;
        fs::create_directories((bundle / path).parent_path());
        std::ofstream(bundle / path) << helper;
    }
    std::ofstream(bundle / "empty");
    EXPECT_EQ(BuildIdentity::id(bundle / "empty"), "e3b0c44298fc");
    const auto helpers = BuildIdentity::helpers(bundle);
    EXPECT_EQ(helpers.size(), 4u);
    EXPECT_EQ(helpers.count("camera"), 0u);
    EXPECT_EQ(helpers.at("mirror"), BuildIdentity::id(bundle / BuildIdentity::helperTable()[0].second));
    EXPECT_EQ(helpers.at("mirror").size(), 12u);
    fs::remove_all(bundle);
}

TEST(ReportsConfigurationTest, BuildSettingsDecideWhereReportsGo) {
    using nlohmann::json;
    struct Row {
        json info;
        bool available;
        bool autoDefault;
        std::string channel;
    };
    const std::vector<Row> rows = {
        {json::object(), false, false, "direct"},
        {{{"TandrilReportsURL", ""}, {"TandrilReportsKey", "k"}}, false, false, "direct"},
        {{{"TandrilReportsURL", "http://r.example/"}, {"TandrilReportsKey", "k"}}, false, false, "direct"},
        {{{"TandrilReportsURL", "HTTPS://r.example/"}, {"TandrilReportsKey", "k"}}, false, false, "direct"},
        {{{"TandrilReportsURL", "https://r.example/"}, {"TandrilReportsKey", ""}}, false, false, "direct"},
        {{{"TandrilReportsURL", "https://r.example/"}, {"TandrilReportsKey", "   "}, {"TandrilReportsChannel", "qa"}},
         true, true, "qa"},
        {{{"TandrilReportsURL", "https://r.example/"}, {"TandrilReportsKey", "k"}, {"TandrilReportsChannel", "debug"}},
         true, true, "debug"},
        {{{"TandrilReportsURL", "https://r.example/"}, {"TandrilReportsKey", "k"}, {"TandrilReportsChannel", "QA"}},
         true, false, "direct"},
        {{{"TandrilReportsURL", "https://r.example/"}, {"TandrilReportsKey", "k"}, {"TandrilReportsChannel", " qa"}},
         true, false, "direct"},
        {{{"TandrilReportsURL", 7}, {"TandrilReportsKey", json::array({"k"})}, {"TandrilReportsChannel", 3}}, false,
         false, "direct"},
    };
    for (const auto& row : rows) {
        const auto c = ReportsConfiguration::from(row.info);
        EXPECT_EQ(c.available(), row.available) << row.info.dump();
        EXPECT_EQ(c.autoDefault(), row.autoDefault) << row.info.dump();
        EXPECT_EQ(c.channel, row.channel) << row.info.dump();
    }
    EXPECT_TRUE(ReportsConfiguration::from({{"TandrilReportsURL", "http://r.example/"}}).endpoint);
    const ReportsConfiguration withPath{"https://r.example/api", "k", "qa"};
    const ReportsConfiguration withSlash{"https://r.example/", "k", "qa"};
    EXPECT_EQ(withPath.reportUrl(), "https://r.example/api/v1/report");
    EXPECT_EQ(withSlash.reportUrl(), "https://r.example/v1/report");
}

}  // namespace
}  // namespace tandril
