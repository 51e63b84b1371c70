#include "platform/defaults/UserDefaults.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/log/Log.h"
#include "support/TempHome.h"

namespace tandril {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using test::readFile;

std::mutex logMutex;
std::vector<std::string> logged;
void captureLog(LogLevel, std::string_view, std::string_view, std::string_view message) {
    std::lock_guard lock(logMutex);
    logged.emplace_back(message);
}

class DefaultsKinds : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        root_ = test::makeTempFolder("tandril-defaults");
        store_ = makeStore();
    }
    void TearDown() override { fs::remove_all(root_); }
    std::shared_ptr<DefaultsStore> makeStore() {
        if (std::string(GetParam()) == "memory") {
            if (!memory_) memory_ = std::make_shared<MemoryDefaultsStore>();
            return memory_;
        }
        return std::make_shared<FileDefaultsStore>(root_);
    }
    fs::path root_;
    std::shared_ptr<MemoryDefaultsStore> memory_;
    std::shared_ptr<DefaultsStore> store_;
};

TEST_P(DefaultsKinds, EveryKindRoundTripsAndPersists) {
    UserDefaults d("app.tandril.pellion", store_);
    d.set("flag", true);
    d.set("count", std::int64_t{-42});
    d.set("max", std::numeric_limits<std::int64_t>::max());
    d.set("min", std::numeric_limits<std::int64_t>::min());
    d.set("small", 7);
    d.set("ratio", 0.25);
    d.set("whole", 3.0);
    d.set("name", "Wi\u2011Fi \u00b7 caf\u00e9\u2026");
    d.setData("blob", Bytes{0, 1, 2, 0xfe, 0xff});
    d.setData("empty", Bytes{});
    d.setObject("list", json::array({1, "two", false}));
    d.setObject("dict", json{{"a", 1}, {"b", json::array()}});

    // A fresh object on the same store (for files: a new store on the folder) sees everything.
    UserDefaults again("app.tandril.pellion", makeStore());
    EXPECT_EQ(again.boolValue("flag"), true);
    EXPECT_EQ(again.integer("count"), -42);
    EXPECT_EQ(again.integer("max"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(again.integer("min"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(again.integer("small"), 7);
    EXPECT_EQ(again.doubleValue("ratio"), 0.25);
    EXPECT_EQ(again.string("name"), "Wi\u2011Fi \u00b7 caf\u00e9\u2026");
    EXPECT_EQ(again.data("blob"), (Bytes{0, 1, 2, 0xfe, 0xff}));
    EXPECT_EQ(again.data("empty"), Bytes{});
    EXPECT_EQ(again.object("list"), json::array({1, "two", false}));
    EXPECT_EQ(again.object("dict"), (json{{"a", 1}, {"b", json::array()}}));
    EXPECT_EQ(again.object("blob"), (json{{"$data", "AAEC/v8="}}));

    // Cross-kind reads, as the header promises.
    EXPECT_EQ(again.doubleValue("count"), -42.0);
    EXPECT_EQ(again.integer("whole"), 3);
    EXPECT_EQ(again.integer("ratio"), std::nullopt);
    EXPECT_EQ(again.boolValue("count"), std::nullopt);
    EXPECT_EQ(again.string("count"), std::nullopt);
    EXPECT_EQ(again.integer("name"), std::nullopt);
    EXPECT_EQ(again.data("dict"), std::nullopt);
    EXPECT_EQ(again.data("name"), std::nullopt);
    EXPECT_EQ(again.boolValue("absent"), std::nullopt);

    EXPECT_TRUE(again.contains("flag"));
    again.remove("flag");
    EXPECT_FALSE(d.contains("flag"));
    EXPECT_EQ(d.dictionaryRepresentation().size(), 11u);

    // Other domains are separate.
    UserDefaults other("dev.tandril.arrangement", store_);
    EXPECT_FALSE(other.contains("count"));
    other.set("count", 1);
    EXPECT_EQ(d.integer("count"), -42);
}

TEST_P(DefaultsKinds, OutOfRangeNumbersDoNotConvert) {
    UserDefaults d("domain", store_);
    d.setObject("huge", json(std::numeric_limits<std::uint64_t>::max()));
    d.setObject("big", json(1e19));
    d.setObject("negativeBig", json(-1e19));
    d.setObject("edge", json(9223372036854775808.0));
    EXPECT_EQ(d.integer("huge"), std::nullopt);
    EXPECT_EQ(d.integer("big"), std::nullopt);
    EXPECT_EQ(d.integer("negativeBig"), std::nullopt);
    EXPECT_EQ(d.integer("edge"), std::nullopt);
    EXPECT_EQ(d.doubleValue("big"), 1e19);

    setLogSink(captureLog);
    d.set("ratio", 0.5);
    d.set("ratio", std::nan(""));
    d.set("ratio", std::numeric_limits<double>::infinity());
    setLogSink(nullptr);
    EXPECT_EQ(d.doubleValue("ratio"), 0.5);  // refused, the old value stays
}

INSTANTIATE_TEST_SUITE_P(Stores, DefaultsKinds, ::testing::Values("file", "memory"));

class FileDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = test::makeTempFolder("tandril-defaults");
        folder_ = root_ / "config" / "tandril";
        std::lock_guard lock(logMutex);
        logged.clear();
    }
    void TearDown() override {
        setLogSink(nullptr);
        fs::remove_all(root_);
    }
    fs::path root_;
    fs::path folder_;
};

TEST_F(FileDefaultsTest, FileLayoutAndPermissions) {
    mode_t previous = ::umask(0);
    auto store = std::make_shared<FileDefaultsStore>(folder_);
    UserDefaults d("app.tandril.pellion", store);
    d.setData("key", asBytes("hi"));
    ::umask(previous);
    fs::path file = folder_ / "app.tandril.pellion.json";
    EXPECT_EQ(store->fileFor("app.tandril.pellion"), file);
    EXPECT_EQ(json::parse(readFile(file)), (json{{"key", {{"$data", "aGk="}}}}));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    for (const auto& entry : fs::directory_iterator(folder_)) {
        EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
    }
}

TEST_F(FileDefaultsTest, DomainNamesStayInsideTheFolder) {
    auto store = std::make_shared<FileDefaultsStore>(folder_);
    const std::vector<std::string> domains = {"../escape", "/abs", "a/b", ".", "..", "", ".hidden", std::string(400, 'd')};
    for (const auto& domain : domains) {
        SCOPED_TRACE(domain);
        fs::path file = store->fileFor(domain);
        EXPECT_EQ(file.parent_path(), folder_);
        EXPECT_NE(file.filename().string()[0], '.');
        EXPECT_LE(file.filename().string().size(), 255u);
        UserDefaults d(domain, store);
        d.set("k", domain);
        EXPECT_EQ(d.string("k"), domain);
    }
    EXPECT_FALSE(fs::exists(root_ / "config" / "escape.json"));
}

TEST_F(FileDefaultsTest, TwoStoresChangingDifferentKeysBothSurvive) {
    constexpr int perWriter = 25;
    auto writer = [this](const std::string& prefix) {
        UserDefaults d("shared", std::make_shared<FileDefaultsStore>(folder_));
        for (int i = 0; i < perWriter; ++i) d.set(prefix + std::to_string(i), i);
    };
    std::thread a(writer, "a"), b(writer, "b");
    a.join();
    b.join();
    UserDefaults d("shared", std::make_shared<FileDefaultsStore>(folder_));
    for (const char* prefix : {"a", "b"}) {
        for (int i = 0; i < perWriter; ++i) EXPECT_EQ(d.integer(prefix + std::to_string(i)), i) << prefix << i;
    }
}

TEST_F(FileDefaultsTest, TwoProcessesChangingDifferentKeysBothSurvive) {
    constexpr int perWriter = 25;
    auto write = [this](const std::string& prefix) {
        UserDefaults d("shared", std::make_shared<FileDefaultsStore>(folder_));
        for (int i = 0; i < perWriter; ++i) d.set(prefix + std::to_string(i), std::string(prefix));
    };
    UserDefaults("shared", std::make_shared<FileDefaultsStore>(folder_)).set("before", true);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        write("child");
        ::_exit(0);
    }
    write("parent");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    UserDefaults d("shared", std::make_shared<FileDefaultsStore>(folder_));
    EXPECT_EQ(d.boolValue("before"), true);
    for (const char* prefix : {"child", "parent"}) {
        for (int i = 0; i < perWriter; ++i) EXPECT_EQ(d.string(prefix + std::to_string(i)), prefix) << prefix << i;
    }
}

TEST_F(FileDefaultsTest, CorruptFileReadsEmptyAndIsKeptAsideBeforeAWrite) {
    auto store = std::make_shared<FileDefaultsStore>(folder_);
    UserDefaults d("app.tandril.pellion", store);
    d.set("old", 1);
    fs::path file = store->fileFor("app.tandril.pellion");
    const std::vector<std::string> garbages = {"{\"old\": 1,", "[1, 2]", std::string("\x00\x01", 2)};
    for (const auto& garbage : garbages) {
        SCOPED_TRACE(garbage);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << garbage;
        setLogSink(captureLog);
        EXPECT_EQ(d.integer("old"), std::nullopt);
        EXPECT_EQ(d.dictionaryRepresentation(), json::object());
        EXPECT_EQ(readFile(file), garbage);  // reading never touches it

        d.set("new", 2);
        setLogSink(nullptr);
        EXPECT_EQ(json::parse(readFile(file)), (json{{"new", 2}}));
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            if (entry.path().filename().string().rfind("app.tandril.pellion.json.corrupt-", 0) == 0) {
                aside.push_back(entry.path());
            }
        }
        ASSERT_FALSE(aside.empty());
        bool kept = false;
        for (const auto& path : aside) kept = kept || readFile(path) == garbage;
        EXPECT_TRUE(kept);
        std::lock_guard lock(logMutex);
        bool mentioned = false;
        for (const auto& line : logged) mentioned = mentioned || line.find("kept it as") != std::string::npos;
        EXPECT_TRUE(mentioned);
    }
}

TEST_F(FileDefaultsTest, UnreadableFileIsNeverReplaced) {
    auto store = std::make_shared<FileDefaultsStore>(folder_);
    fs::create_directories(store->fileFor("d"));  // a folder where the file should be
    UserDefaults d("d", store);
    setLogSink(captureLog);
    d.set("k", 1);
    setLogSink(nullptr);
    EXPECT_TRUE(fs::is_directory(store->fileFor("d")));
    EXPECT_EQ(d.integer("k"), std::nullopt);
    std::lock_guard lock(logMutex);
    EXPECT_FALSE(logged.empty());
}

TEST_F(FileDefaultsTest, UnserialisableValueLeavesTheFileIntact) {
    auto store = std::make_shared<FileDefaultsStore>(folder_);
    UserDefaults d("d", store);
    d.set("k", "kept");
    const std::string before = readFile(store->fileFor("d"));
    setLogSink(captureLog);
    d.set("bad", std::string("\xff\xfe"));
    setLogSink(nullptr);
    EXPECT_EQ(readFile(store->fileFor("d")), before);
    EXPECT_EQ(d.string("k"), "kept");
}

TEST_F(FileDefaultsTest, StandardUsesTheAppDomainUnderXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", (root_ / "xdg").c_str(), 1);
    auto standard = UserDefaults::standard();
    EXPECT_EQ(standard->domain(), "app.tandril.pellion");
    standard->set("launched", true);
    EXPECT_TRUE(fs::exists(root_ / "xdg" / "tandril" / "app.tandril.pellion.json"));
    EXPECT_EQ(UserDefaults::standard()->boolValue("launched"), true);
    if (restore) ::setenv("XDG_CONFIG_HOME", restore->c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace tandril
