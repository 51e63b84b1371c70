#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "app/reports/MacCrashReports.h"
#include "support/TempHome.h"

namespace tandril {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr Date march1 = 1740821400;  // 2025-03-01 09:30:00 UTC

json header(const std::string& name = "Tandril") {
    return {{"app_name", name}, {"timestamp", "2025-03-01 10:30:00.12 +0100"}, {"build_version", "2417"}};
}

json body() {
    json frames = json::array();
    for (int i = 0; i < 55; ++i) frames.push_back({{"imageIndex", 0}, {"imageOffset", 100 + i}});
    frames[0] = {{"imageIndex", 1}, {"symbol", "__pthread_kill"}, {"symbolLocation", 8}};
    frames[1] = {{"imageIndex", 99}, {"symbol", "lost"}};
    frames[2] = {{"imageIndex", 0}, {"imageOffset", 123456789}};
    return {{"procName", "Tandril"},
            {"procPath", "/opt/x/Tandril.app/Contents/MacOS/Tandril"},
            {"exception", {{"type", "EXC_CRASH"}, {"signal", "SIGABRT"}}},
            {"asi", {{"libsystem_c.dylib", {"abort() called", "more"}}}},
            {"captureTime", "2025-03-01 10:30:00.1234 +0100"},
            {"threads", json::array({{{"name", "worker"}}, {{"triggered", true}, {"queue", "com.x.main"}, {"frames", frames}}})},
            {"usedImages", json::array({{{"name", "Tandril"}}, {{"name", "libsystem_kernel.dylib"}}})}};
}

std::string report(const json& h, const json& b) { return h.dump() + "\n" + b.dump(); }

TEST(MacCrashReportsTest, ParsesARecordFromTheTwoObjects) {
    const auto record = MacCrashReports::parse(report(header(), body()));
    ASSERT_TRUE(record);
    EXPECT_NEAR(record->at, march1 + 0.1234, 1e-3);
    EXPECT_EQ(record->process, "Tandril");
    EXPECT_EQ(record->thread, "com.x.main");
    EXPECT_EQ(record->exception, "EXC_CRASH (SIGABRT)");
    EXPECT_EQ(record->detail, "abort() called");
    EXPECT_EQ(record->build, 2417);
    ASSERT_EQ(record->stack.size(), 40u);
    EXPECT_EQ(record->stack[0], "libsystem_kernel.dylib __pthread_kill + 8");
    EXPECT_EQ(record->stack[1], "_ lost + 0");
    EXPECT_EQ(record->stack[2], "Tandril <removed>");
    EXPECT_EQ(record->stack[3], "Tandril +103");
    const auto j = record->json();
    EXPECT_EQ(j["source"], "crash-report");
    EXPECT_EQ(j["at"], "2025-03-01T09:30:00Z");
    EXPECT_EQ(j["build"], 2417);
}

TEST(MacCrashReportsTest, FieldRules) {
    auto b = body();
    b["faultingThread"] = 5;
    auto r = MacCrashReports::parse(report(header(), b));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->stack.empty());
    EXPECT_EQ(r->thread, std::nullopt);

    b = body();
    b["threads"][1]["triggered"] = false;  // none triggered: the first thread
    EXPECT_EQ(MacCrashReports::parse(report(header(), b))->thread, "worker");

    b = body();
    b["exception"] = {{"signal", "SIGSEGV"}};
    b["asi"] = {{"x", {"card 4111 1111 1111 1111"}}, {"y", 3}};
    b.erase("captureTime");
    b.erase("procName");
    auto h = header();
    h["build_version"] = "2417a";
    h["timestamp"] = "garbage";
    r = MacCrashReports::parse(report(h, b));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exception, "UNKNOWN (SIGSEGV)");
    EXPECT_EQ(r->detail, "<removed 24 chars>");
    EXPECT_EQ(r->at, 0);
    EXPECT_EQ(r->build, std::nullopt);
    EXPECT_EQ(r->process, "Tandril");  // from the header's app_name

    b = body();
    b["procName"] = "cable_agent";
    EXPECT_EQ(MacCrashReports::parse(report(header("Other"), b))->process, "cable_agent");

    // Not ours: another program, another place, no exception, not two objects.
    b = body();
    b["procName"] = "Other";
    EXPECT_FALSE(MacCrashReports::parse(report(header(), b)));
    b = body();
    b["procPath"] = "/usr/local/bin/Tandril";
    EXPECT_FALSE(MacCrashReports::parse(report(header(), b)));
    b["bundleInfo"] = {{"CFBundleIdentifier", "app.tandril.pellion.camera.extension"}};
    EXPECT_TRUE(MacCrashReports::parse(report(header(), b)));
    b = body();
    b.erase("exception");
    EXPECT_FALSE(MacCrashReports::parse(report(header(), b)));
    EXPECT_FALSE(MacCrashReports::parse(header().dump()));
    EXPECT_FALSE(MacCrashReports::parse("\x01\x02\n\xff\xfe"));

    EXPECT_TRUE(MacCrashReports::date("2025-03-01 09:30:00.12 +0100"));
    EXPECT_EQ(MacCrashReports::date("2025-03-01 09:30:00 -0130"), march1 + 5400);
    EXPECT_FALSE(MacCrashReports::date("2025-03-01T09:30:00Z"));
}

class CrashFolderTest : public ::testing::Test {
protected:
    fs::path folder = test::makeTempFolder("tandril-crashes");
    ~CrashFolderTest() override { fs::remove_all(folder); }

    fs::path write(const std::string& name, const std::string& text, Date modified) {
        const auto path = folder / name;
        std::ofstream(path, std::ios::binary) << text;
        timespec times[2] = {{static_cast<time_t>(modified), 0}, {static_cast<time_t>(modified), 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        return path;
    }
    std::string at(Date when) {
        auto b = body();
        std::time_t seconds = static_cast<std::time_t>(when);
        std::tm parts{};
        gmtime_r(&seconds, &parts);
        char text[64];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
        b["captureTime"] = text;
        return report(header(), b);
    }
};

TEST_F(CrashFolderTest, CollectsOnlyNewReportsOfOurProgramsNewestFirst) {
    const Date since = march1;
    write("Tandril-2025-03-01-093000.ips", at(since + 60), since + 60);
    write("Tandril.ips.txt", at(since + 60), since + 60);
    write("Tandril-b.IPS", at(since + 60), since + 60);
    write("Other-2025.ips", at(since + 60), since + 60);
    write("Tandril-old.ips", at(since + 60), since);           // file not newer
    write("Tandril-oldcrash.ips", at(since), since + 60);      // crash not newer
    write("Tandril-binary.ips", std::string("\0\xff\xfe\n\x01", 5), since + 60);
    auto huge = at(since + 70);
    write("Tandril-exact.ips", huge + std::string(4'000'000 - huge.size(), ' '), since + 60);
    write("Tandril-under.ips", huge + std::string(3'999'999 - huge.size(), ' '), since + 60);
    fs::create_directory(folder / "Tandril-folder.ips");
    ASSERT_EQ(::mkfifo((folder / "Tandril-pipe.ips").c_str(), 0600), 0);  // must not block the reader

    const auto records = MacCrashReports::collect({folder / "missing", folder}, since);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].at, since + 70);
    EXPECT_EQ(records[1].at, since + 60);
    EXPECT_TRUE(MacCrashReports::collect({}, since).empty());

    for (int i = 0; i < 9; ++i) write("glide-agent-" + std::to_string(i) + ".ips", at(since + 100 + i), since + 100);
    const auto newest = MacCrashReports::collect({folder}, since);
    ASSERT_EQ(newest.size(), 8u);
    EXPECT_EQ(newest.front().at, since + 108);
}

TEST(CoredumpListTest, KeepsOurProgramsCrashes) {
    const std::string list = R"([
      {"time": 1740821460000000, "pid": 10, "sig": 11, "exe": "/opt/x/Tandril.app/Contents/MacOS/Tandril"},
      {"time": 1740821470000000, "pid": 11, "sig": 6, "exe": "/opt/x/Tandril.app/Contents/Helpers/cable_agent"},
      {"time": 1740821480000000, "pid": 12, "sig": 11, "exe": "/usr/bin/Tandril"},
      {"time": 1740821300000000, "pid": 13, "sig": 11, "exe": "/opt/x/Tandril.app/Contents/MacOS/Tandril"},
      {"pid": 14, "exe": "/opt/x/Tandril.app/Contents/MacOS/Tandril"}, 7])";
    const auto records = MacCrashReports::parseCoredumpList(list, march1);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].process, "cable_agent");
    EXPECT_EQ(records[0].exception, "SIGNAL (SIGABRT)");
    EXPECT_EQ(records[1].exception, "SIGNAL (SIGSEGV)");
    EXPECT_TRUE(MacCrashReports::parseCoredumpList("not json", 0).empty());
}

}  // namespace
}  // namespace tandril
