#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "app/compatibility/FlowChatCompatLog.h"
#include "support/TempHome.h"

namespace tandril {
namespace flow_chat_compat_log_test {
using json = nlohmann::json;

json validRecord() {
    return {{"event", "result"}, {"package", "com.example.chat"}, {"versionCode", 120}, {"api", 34},
            {"model", "Pixel 8"}, {"strategy", "send-button"},       {"outcome", "sent"},  {"strict", true}};
}
json message(std::vector<json> records) {
    return {{"type", "flow-chat-compat"}, {"version", 1}, {"records", records}, {"ignored", "yes"}};
}

TEST(FlowChatCompatLog, RecordRules) {
    using Edit = std::function<void(json&)>;
    auto set = [](const char* key, json value) { return [key, value](json& r) { r[key] = value; }; };
    const std::vector<std::tuple<const char*, Edit, bool>> cases = {
        {"as sent", [](json&) {}, true},
        {"a key outside the fifteen", set("receivedAt", "x"), false},
        {"api 28", set("api", 28), false},
        {"api 29", set("api", 29), true},
        {"api 99", set("api", 99), true},
        {"api 100", set("api", 100), false},
        {"versionCode -1", set("versionCode", -1), false},
        {"versionCode 0", set("versionCode", 0), true},
        {"versionCode 12.5", set("versionCode", 12.5), false},
        {"versionCode true", set("versionCode", true), false},
        {"versionCode 9e15", set("versionCode", 9e15), false},
        {"model of 64", set("model", std::string(64, 'm')), true},
        {"model of 64 combined characters", set("model", [] { std::string s; for (int i = 0; i < 64; ++i) s += "e\u0301"; return s; }()), true},
        {"model of 65", set("model", std::string(65, 'm')), false},
        {"empty model", set("model", ""), false},
        {"model with a tab", set("model", "Pix\tel"), false},
        {"model with a line feed", set("model", "Pix\nel"), false},
        {"strict 1", set("strict", 1), false},
        {"strategy null", set("strategy", nullptr), true},
        {"unknown strategy", set("strategy", "shout"), false},
        {"unknown event", set("event", "other"), false},
        {"negative success", set("success", -3), false},
        {"missing model", [](json& r) { r.erase("model"); }, false},
    };
    for (const auto& [name, edit, kept] : cases) {
        json r = validRecord();
        edit(r);
        EXPECT_EQ(FlowChatCompatLog::record(r).has_value(), kept) << name;
    }
    json r = validRecord();
    r["versionCode"] = 12.0;
    r["strategy"] = nullptr;
    auto kept = *FlowChatCompatLog::record(r);
    EXPECT_EQ(kept["versionCode"], 12);
    EXPECT_TRUE(kept["versionCode"].is_number_integer());
    EXPECT_FALSE(kept.contains("strategy"));

    for (const char* package : {"com.example.chat", "a.b", "A_1.b_2.c3"})
        EXPECT_TRUE(FlowChatCompatLog::validPackage(package)) << package;
    for (std::string package : {std::string("nodot"), std::string("1com.example"), std::string("com..example"),
                                std::string("com.example."), std::string(".com"), std::string("com.ex-ample"),
                                "a." + std::string(127, 'b')})
        EXPECT_FALSE(FlowChatCompatLog::validPackage(package)) << package;
    EXPECT_TRUE(FlowChatCompatLog::validPackage("a." + std::string(126, 'b')));
}

TEST(FlowChatCompatLog, MessageRules) {
    EXPECT_EQ(FlowChatCompatLog::records(message(std::vector<json>(24, validRecord())))->size(), 24u);
    EXPECT_FALSE(FlowChatCompatLog::records(message(std::vector<json>(25, validRecord()))));
    for (json version : {json(2), json("1"), json(true)}) {
        auto m = message({validRecord()});
        m["version"] = version;
        EXPECT_FALSE(FlowChatCompatLog::records(m)) << version;
    }
    auto m = message({validRecord(), json(7), json{{"event", "result"}}, validRecord()});
    m["version"] = 1.0;
    EXPECT_EQ(FlowChatCompatLog::records(m)->size(), 2u);
    m.erase("records");
    EXPECT_FALSE(FlowChatCompatLog::records(m));
}

TEST(FlowChatCompatLog, AppendsSortedLinesAndRollsPastTheLimit) {
    test::TempFolder folder("tandril-chat-log");
    auto target = folder / "logs" / "flow-chat-compat.jsonl";
    auto at = std::chrono::system_clock::from_time_t(1797497700);  // 2026-12-17T08:55:00Z
    EXPECT_EQ(FlowChatCompatLog::append(message({json{{"event", "bad"}}}), at, target, true), 0u);
    EXPECT_FALSE(std::filesystem::exists(target));

    EXPECT_EQ(FlowChatCompatLog::append(message({validRecord(), validRecord()}), at, target, true), 2u);
    const std::string line =
        R"({"api":34,"event":"result","model":"Pixel 8","outcome":"sent","package":"com.example.chat",)"
        R"("receivedAt":"2026-12-17T08:55:00Z","strategy":"send-button","strict":true,"versionCode":120})"
        "\n";
    EXPECT_EQ(test::readFile(target), line + line);

    auto rolled = folder / "logs" / "flow-chat-compat.1.jsonl";
    std::ofstream(rolled) << "older";
    std::filesystem::resize_file(target, FlowChatCompatLog::maximumBytes);
    FlowChatCompatLog::append(message({validRecord()}), at, target, true);
    EXPECT_EQ(std::filesystem::file_size(target), FlowChatCompatLog::maximumBytes + line.size());
    EXPECT_EQ(test::readFile(rolled), "older");
    FlowChatCompatLog::append(message({validRecord()}), at, target, true);
    EXPECT_EQ(test::readFile(target), line);
    EXPECT_EQ(std::filesystem::file_size(rolled), FlowChatCompatLog::maximumBytes + line.size());
}

}  // namespace flow_chat_compat_log_test
}  // namespace tandril
