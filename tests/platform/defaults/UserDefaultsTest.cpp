#include "platform/defaults/UserDefaults.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/defaults/SettingSaves.h"
#include "platform/log/Log.h"
#include "support/FailingFolderFlush.h"
#include "support/FullDiskDefaults.h"
#include "support/KilledWriter.h"
#include "support/Facility.h"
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

// A settings file a dotfile manager keeps as a link stays a link: writes go to the file it leads
// to, relative or absolute, through a chain of links.
TEST_F(FileDefaultsTest, ASettingsFileThatIsALinkIsWrittenThrough) {
    fs::create_directories(folder_);
    fs::create_directories(root_ / "dotfiles");
    const fs::path target = root_ / "dotfiles" / "tandril.json";
    {
        std::ofstream(target) << "{\"kept\": 1}\n";
    }
    fs::create_symlink(target, root_ / "dotfiles" / "hop.json");
    const fs::path file = folder_ / "app.tandril.pellion.json";
    fs::create_symlink("../../dotfiles/hop.json", file);
    auto store = std::make_shared<FileDefaultsStore>(folder_);
    UserDefaults d("app.tandril.pellion", store);
    ASSERT_TRUE(d.set("key", "value"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root_ / "dotfiles" / "hop.json")));
    EXPECT_EQ(json::parse(readFile(target)), (json{{"kept", 1}, {"key", "value"}}));
    EXPECT_EQ(d.string("key"), "value");
    EXPECT_EQ(d.integer("kept"), 1);
}

// A relative link leads from the folder that holds it, wherever the link before it was: a dotfile
// manager's link into its own tree, which links on to the real file beside it.
TEST_F(FileDefaultsTest, ARelativeLinkLeadsFromItsOwnFolder) {
    fs::create_directories(folder_);
    fs::create_directories(root_ / "dotfiles" / "store");
    const fs::path target = root_ / "dotfiles" / "store" / "tandril.json";
    {
        std::ofstream(target) << "{\"kept\": 1}\n";
    }
    fs::create_symlink("store/tandril.json", root_ / "dotfiles" / "hop.json");
    const fs::path file = folder_ / "app.tandril.pellion.json";
    fs::create_symlink(root_ / "dotfiles" / "hop.json", file);
    UserDefaults d("app.tandril.pellion", std::make_shared<FileDefaultsStore>(folder_));
    ASSERT_TRUE(d.set("key", "value"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root_ / "dotfiles" / "hop.json")));
    EXPECT_EQ(json::parse(readFile(target)), (json{{"kept", 1}, {"key", "value"}}));
    EXPECT_FALSE(fs::exists(folder_ / "store"));
}

// Behind a linked config folder a ".." in the settings link leads out of the folder the config link
// names, as the kernel reads it: each change lands in the file every later read opens, or is
// refused and said, and no link is replaced. `~/shared` stands as a decoy the link's text alone
// would lead to.
TEST_F(FileDefaultsTest, AChangeLandsInTheFileReadThroughLinkedFolders) {
    struct Case {
        const char* name;
        const char* link;      // the settings file's link text; "@" stands for the temporary root
        const char* real;      // the file reads open, under the root; empty when none can be made
        bool existing;         // whether the real file holds a setting beforehand
    };
    const std::vector<Case> cases = {
        {"dot-dot behind a linked config folder", "../../shared/tandril.json", "dotfiles/shared/tandril.json", true},
        {"dot-dot to a file not made yet", "../../shared/tandril.json", "dotfiles/shared/tandril.json", false},
        {"absolute through a linked folder", "@/config/../shared/tandril.json", "dotfiles/shared/tandril.json", true},
        {"a chain whose second link is relative", "../hop.json", "dotfiles/shared/tandril.json", true},
        {"dot-dot to a folder that is not there", "../../absent/tandril.json", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TempFolder root("tandril-linked");
        fs::create_directories(root / "dotfiles" / "config" / "tandril");
        fs::create_directories(root / "dotfiles" / "shared");
        fs::create_directories(root / "shared");
        fs::create_symlink("dotfiles/config", root / "config");
        const fs::path folder = root / "config" / "tandril";
        const fs::path file = folder / "app.tandril.pellion.json";
        std::string link = c.link;
        if (link.starts_with("@")) link = root.path().string() + link.substr(1);
        fs::create_symlink(link, file);
        // The chain's second link, in the linked folder itself: its ".." is "dotfiles".
        fs::create_symlink("../shared/tandril.json", root / "dotfiles" / "config" / "hop.json");
        if (c.existing) std::ofstream(root / c.real) << "{\"kept\": 1}\n";

        setLogSink(captureLog);
        const auto result = UserDefaults("app.tandril.pellion", std::make_shared<FileDefaultsStore>(folder)).set("key", "value");
        setLogSink(nullptr);
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file))) << "the link was replaced";
        EXPECT_FALSE(fs::exists(root / "shared" / "tandril.json")) << "written where the link's text leads, not where reads go";
        UserDefaults later("app.tandril.pellion", std::make_shared<FileDefaultsStore>(folder));
        if (std::string(c.real).empty()) {
            EXPECT_FALSE(result.ok()) << "said saved with nowhere to keep it";
            EXPECT_NE(result.failure.find("\"key\" was not saved"), std::string::npos) << result.failure;
            EXPECT_EQ(later.string("key"), std::nullopt);
            continue;
        }
        ASSERT_TRUE(result.ok()) << result.failure;
        EXPECT_EQ(later.string("key"), "value") << "the change snaps back at the next start";
        const json expected = c.existing ? json{{"kept", 1}, {"key", "value"}} : json{{"key", "value"}};
        EXPECT_EQ(json::parse(readFile(root / c.real), nullptr, false), expected);
        EXPECT_EQ(later.dictionaryRepresentation(), expected);
    }
}

// Behind a link, a damaged file goes aside beside itself, and the link stays and leads to the new
// one; the temporaries a killed writer left beside the real file are swept at the start.
TEST_F(FileDefaultsTest, BehindALinkADamagedFileGoesAsideAndLeftoversAreSweptBesideTheRealFile) {
    fs::create_directories(folder_);
    fs::create_directories(root_ / "dotfiles");
    const fs::path real = root_ / "dotfiles" / "tandril.json";
    std::ofstream(real) << "{\"old\": 1,";
    const fs::path leftover = real.string() + ".tmp-0123456789abcdef";
    std::ofstream(leftover) << "{}";
    const fs::path file = folder_ / "app.tandril.pellion.json";
    fs::create_symlink("../../dotfiles/tandril.json", file);
    UserDefaults d("app.tandril.pellion", std::make_shared<FileDefaultsStore>(folder_));
    setLogSink(captureLog);
    const auto result = d.set("new", 2);
    setLogSink(nullptr);
    ASSERT_TRUE(result.ok()) << result.failure;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
    EXPECT_EQ(json::parse(readFile(real), nullptr, false), (json{{"new", 2}}));
    bool aside = false;
    for (const auto& entry : fs::directory_iterator(root_ / "dotfiles"))
        aside = aside || (entry.path().filename().string().starts_with("tandril.json.corrupt-") && readFile(entry.path()) == "{\"old\": 1,");
    EXPECT_TRUE(aside) << "the damaged file was not kept beside itself";
    EXPECT_FALSE(fs::exists(leftover)) << "a killed writer's temporary beside the real file stays";
}

// A domain with no file yet reads as empty and is nothing to report; one whose file cannot be
// looked at (its folder is a plain file) is reported once, not at every read.
TEST_F(FileDefaultsTest, AnAbsentFileIsNothingToReportAndAnUnreachableOneIsReportedOnce) {
    fs::create_directories(folder_);
    UserDefaults fresh("app.tandril.fresh", std::make_shared<FileDefaultsStore>(folder_));
    std::ofstream(root_ / "plain") << "not a folder";
    UserDefaults blocked("app.tandril.blocked", std::make_shared<FileDefaultsStore>(root_ / "plain"));
    setLogSink(captureLog);
    EXPECT_FALSE(fresh.integer("count"));
    EXPECT_FALSE(fresh.integer("count"));
    EXPECT_FALSE(blocked.integer("count"));
    EXPECT_FALSE(blocked.integer("count"));
    setLogSink(nullptr);
    std::lock_guard lock(logMutex);
    ASSERT_EQ(logged.size(), 1u) << (logged.empty() ? std::string() : logged.front());
    EXPECT_NE(logged.front().find("cannot be read"), std::string::npos) << logged.front();
    EXPECT_NE(logged.front().find("plain"), std::string::npos) << logged.front();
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

// A corrupt file that cannot be kept aside (the folder's flush fails, so the new name might not
// last) is never replaced: the change is refused, and the file stays as it was under its name.
TEST_F(FileDefaultsTest, ACorruptFileThatCannotBeKeptAsideIsNeverReplaced) {
    auto store = std::make_shared<FileDefaultsStore>(folder_);
    UserDefaults d("d", store);
    ASSERT_TRUE(d.set("old", 1).ok());
    const fs::path file = store->fileFor("d");
    const std::string garbage = "{\"old\": 1,";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << garbage;
    setLogSink(captureLog);
    SaveResult result;
    {
        const test::FailingFolderFlush failing;
        result = d.set("new", 2);
    }
    setLogSink(nullptr);
    EXPECT_FALSE(result.ok()) << "replaced a corrupt file that was not kept aside";
    EXPECT_NE(result.failure.find("is unreadable and cannot be kept aside"), std::string::npos) << result.failure;
    EXPECT_EQ(readFile(file), garbage);
    for (const auto& entry : fs::directory_iterator(folder_)) {
        EXPECT_EQ(entry.path().filename().string().find(".corrupt-"), std::string::npos) << entry.path();
    }
}

// A folder or a pipe where the file should be: reads and writes neither wait nor replace it.
TEST_F(FileDefaultsTest, UnreadableFileIsNeverReplaced) {
    for (const bool pipe : {false, true}) {
        auto store = std::make_shared<FileDefaultsStore>(folder_);
        const std::string domain = pipe ? "p" : "d";
        const auto file = store->fileFor(domain);
        fs::create_directories(pipe ? file.parent_path() : file);
        if (pipe) {
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        }
        UserDefaults d(domain, store);
        setLogSink(captureLog);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(d.integer("k"), std::nullopt) << domain;
        EXPECT_FALSE(d.set("k", 1).ok()) << domain;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << domain;
        setLogSink(nullptr);
        EXPECT_EQ(pipe ? fs::is_fifo(file) : fs::is_directory(file), true) << domain;
        EXPECT_EQ(d.integer("k"), std::nullopt) << domain;
        std::lock_guard lock(logMutex);
        EXPECT_FALSE(logged.empty()) << domain;
        logged.clear();
    }
}

// A folder where the file's lock should be: the change is refused and said so, and nothing is
// written without the lock that keeps another process's keys.
TEST_F(FileDefaultsTest, ASaveWhoseLockCannotBeTakenIsRefused) {
    auto store = std::make_shared<FileDefaultsStore>(folder_);
    UserDefaults d("d", store);
    ASSERT_TRUE(d.set("kept", 1).ok());
    const fs::path file = store->fileFor("d");
    const std::string before = readFile(file);
    fs::remove(file.string() + ".lock");
    fs::create_directory(file.string() + ".lock");
    setLogSink(captureLog);
    const auto result = d.set("new", 2);
    setLogSink(nullptr);
    EXPECT_FALSE(result.ok()) << "saved without the file's lock";
    EXPECT_NE(result.failure.find("\"new\" was not saved: the settings file " + file.string() + " cannot be locked"),
              std::string::npos)
        << result.failure;
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(d.integer("new"), std::nullopt);
}

// A file past the size bound that a write meets before any read has put it aside: it goes aside
// whole, even one that parses, and the new file holds the change alone.
TEST_F(FileDefaultsTest, AnOversizedFileMetFirstByAWriteGoesAsideWhole) {
    fs::create_directories(folder_);
    const fs::path file = folder_ / "d.json";
    const std::string big = json{{"pad", std::string(FileDefaultsStore::maximumFileSize, 'x')}}.dump();
    std::ofstream(file, std::ios::binary) << big;
    UserDefaults d("d", std::make_shared<FileDefaultsStore>(folder_));
    setLogSink(captureLog);
    const auto result = d.set("switch", true);
    setLogSink(nullptr);
    EXPECT_TRUE(result.ok()) << result.failure;
    const json after = json::parse(readFile(file), nullptr, false);
    EXPECT_FALSE(after.contains("pad")) << "the oversized file's contents were kept in the new one";
    EXPECT_EQ(after.value("switch", false), true);
    bool aside = false;
    for (const auto& entry : fs::directory_iterator(folder_))
        aside = aside || (entry.path().filename().string().starts_with("d.json.corrupt-") && fs::file_size(entry.path()) == big.size());
    EXPECT_TRUE(aside) << "the oversized file was not kept aside whole";
}

// Values nested past the depth bound make the file damaged: read at once as empty and put aside
// whole at the next write, as a file that does not parse is. Brackets inside strings are text.
TEST_F(FileDefaultsTest, AFileOfDeeplyNestedValuesIsReadAtOnceAndGoesAside) {
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const int inside = FileDefaultsStore::maximumDepth - 1;  // the file's own object is one
    struct Case {
        const char* name;
        std::string text;
        bool reads;
    };
    std::string deep = "{";
    for (int key = 0; key < 49; ++key) deep += (key ? ",\"k" : "\"k") + std::to_string(key) + "\":" + nested(5000);
    deep += "}";
    const std::vector<Case> cases = {
        {"49 keys 5,000 deep", deep, false},
        {"one value just past the bound", "{\"kept\": 1, \"v\": " + nested(inside + 1) + "}", false},
        {"one value at the bound", "{\"kept\": 1, \"v\": " + nested(inside) + "}", true},
        {"brackets and an escaped quote in a string", "{\"kept\": 1, \"v\": \"\\\"" + std::string(5000, '[') + "\"}", true},
    };
    fs::create_directories(folder_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder_ / "d.json";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
        UserDefaults d("d", std::make_shared<FileDefaultsStore>(folder_));
        setLogSink(captureLog);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(d.integer("kept"), c.reads ? std::optional<std::int64_t>(1) : std::nullopt);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        const auto result = d.set("new", 2);
        setLogSink(nullptr);
        ASSERT_TRUE(result.ok()) << result.failure;
        EXPECT_EQ(json::parse(readFile(file), nullptr, false).value("kept", 0), c.reads ? 1 : 0);
        bool aside = false;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            if (!entry.path().filename().string().starts_with("d.json.corrupt-")) continue;
            aside = aside || readFile(entry.path()) == c.text;
            fs::remove(entry.path());
        }
        EXPECT_EQ(aside, !c.reads) << "kept aside whole only when damaged";
    }
}

// A change that would nest a value past the bound is refused: stored, it would put every setting
// aside at the next read.
TEST_F(FileDefaultsTest, AChangeNestedPastTheDepthBoundIsRefused) {
    UserDefaults d("d", std::make_shared<FileDefaultsStore>(folder_));
    ASSERT_TRUE(d.set("kept", 1).ok());
    json value = json::array();
    for (int depth = 1; depth < FileDefaultsStore::maximumDepth; ++depth) value = json::array({value});
    setLogSink(captureLog);
    const auto result = d.setObject("deep", value);
    setLogSink(nullptr);
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.failure.find("would nest values more than"), std::string::npos) << result.failure;
    EXPECT_EQ(d.integer("kept"), 1);
    EXPECT_EQ(d.object("deep"), std::nullopt);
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

// Runs `body` in a child of its own mount namespace, where `folder` is a fresh tmpfs of `bytes`
// (read-only when asked); the child's exit status is the number of failed checks.
int inSmallDisk(const fs::path& folder, std::size_t bytes, bool readOnly, const std::function<int()>& body) {
    fs::create_directories(folder);
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(100);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) ::_exit(100);
        const int failures = body();
        if (readOnly && ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) ::_exit(100);
        ::_exit(readOnly ? failures + body() : failures);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(FileDefaultsTest, ASaveThatCannotBeStoredSaysSoToTheCallerAndTheAppLog) {
    if (::geteuid() != 0) TANDRIL_NEEDS_FACILITY("mounting a small disk needs root");
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only folder" : "full disk");
        const auto folder = root_ / (readOnly ? "ro" : "full");
        bool first = true;
        const int failures = inSmallDisk(folder, 64 * 1024, readOnly, [&] {
            int bad = 0;
            static std::vector<std::string> reported;
            UserDefaults::setFailureReporter([](const std::string& why) { reported.push_back(why); });
            UserDefaults d("d", std::make_shared<FileDefaultsStore>(folder));
            if (first) {
                // Seeded, then the disk is filled (or, below, made read-only).
                first = false;
                bad += !d.set("switch", false).ok();
                if (!readOnly) {
                    std::ofstream filler(folder / "filler", std::ios::binary);
                    const std::string block(4096, 'x');
                    while (filler.write(block.data(), block.size())) {}
                    bad += !d.set("switch", true).ok() ? 0 : 1;
                    bad += d.boolValue("switch") == false ? 0 : 1;
                    bad += reported.size() == 1 && reported[0].find("\"switch\" was not saved") != std::string::npos ? 0 : 1;
                }
                return bad;
            }
            const auto result = d.set("switch", true);
            bad += result.ok() ? 1 : 0;
            bad += d.boolValue("switch") == false ? 0 : 1;
            bad += !reported.empty() && reported.back() == result.failure ? 0 : 1;
            return bad;
        });
        EXPECT_EQ(failures, 0);
    }
    UserDefaults::setFailureReporter({});
}

TEST_F(FileDefaultsTest, TemporariesOfKilledWritersAreSweptAtTheNextStart) {
    auto store = std::make_shared<FileDefaultsStore>(folder_);
    UserDefaults("d", store).set("kept", 1);
    const fs::path file = store->fileFor("d");
    std::ofstream(file.string() + ".tmp-0123456789abcdef") << "{}";
    std::ofstream(folder_ / "other.json.tmp-0123456789abcdef") << "{}";  // another domain's: its own sweep
    int i = 0;
    std::optional<UserDefaults> writer;
    ASSERT_GT(test::killWritersMidWrite(40, 8, [&] {
        if (!writer) writer.emplace("d", std::make_shared<FileDefaultsStore>(folder_));
        (void)writer->set("filler", std::string(static_cast<std::size_t>(i++ % 50000), 'x'));
    }), 0);
    UserDefaults after("d", std::make_shared<FileDefaultsStore>(folder_));
    EXPECT_EQ(after.integer("kept"), 1);  // a start only reads
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder_))
        if (entry.path().filename().string().find(".tmp-") != std::string::npos) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"other.json.tmp-0123456789abcdef"});
}

TEST_F(FileDefaultsTest, AFileIsParsedOnceUntilItChangesAndAnOversizedOneGoesAside) {
    auto store = std::make_shared<FileDefaultsStore>(folder_);
    UserDefaults d("d", store);
    json big = json::object();
    for (int i = 0; i < 10000; ++i) big["key" + std::to_string(i)] = std::string(60, 'v');
    big["switch"] = true;
    fs::create_directories(folder_);
    std::ofstream(store->fileFor("d")) << big.dump();
    const auto timed = [](const std::function<void()>& run) {
        const auto start = std::chrono::steady_clock::now();
        run();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const double first = timed([&] { EXPECT_EQ(d.boolValue("switch"), true); });
    const double next = timed([&] {
        for (int i = 0; i < 20; ++i) EXPECT_EQ(d.boolValue("switch"), true);
    });
    EXPECT_LT(next, first * 5) << "first " << first << " s, twenty more " << next << " s";
    // A change by another writer is seen at the next read.
    UserDefaults("d", std::make_shared<FileDefaultsStore>(folder_)).set("switch", false);
    EXPECT_EQ(d.boolValue("switch"), false);

    // Far larger than settings ever are: kept aside at once, never read, whatever it holds.
    const fs::path file = store->fileFor("d");
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "{\"switch\": true, \"pad\": \"";
    }
    fs::resize_file(file, 100u << 20);
    setLogSink(captureLog);
    static std::vector<std::string> told;
    UserDefaults::setFailureReporter([](const std::string& what) { told.push_back(what); });
    const double start = timed([&] { EXPECT_EQ(d.boolValue("switch"), std::nullopt); });
    UserDefaults::setFailureReporter({});
    setLogSink(nullptr);
    ASSERT_EQ(told.size(), 1u);  // the app's own log hears of it too
    EXPECT_NE(told[0].find("kept it as"), std::string::npos);
    EXPECT_LT(start, 2.0);
    EXPECT_FALSE(fs::exists(file));
    bool aside = false;
    for (const auto& entry : fs::directory_iterator(folder_))
        aside = aside || (entry.path().filename().string().starts_with("d.json.corrupt-") && fs::file_size(entry.path()) == (100u << 20));
    EXPECT_TRUE(aside);
    EXPECT_TRUE(d.set("switch", true).ok());
    EXPECT_EQ(d.boolValue("switch"), true);
    std::lock_guard lock(logMutex);
    bool mentioned = false;
    for (const auto& line : logged) mentioned = mentioned || line.find("kept it as") != std::string::npos;
    EXPECT_TRUE(mentioned);
}

TEST_P(DefaultsKinds, ChangesOfSeveralKeysAndMoves) {
    UserDefaults d("d", store_);
    ASSERT_TRUE(d.setAll({{"a", json(1)}, {"b", json("two")}, {"gone", json(true)}}));
    ASSERT_TRUE(d.setAll({{"gone", std::nullopt}, {"c", json::array({3})}}));
    EXPECT_EQ(d.dictionaryRepresentation(), (json{{"a", 1}, {"b", "two"}, {"c", {3}}}));

    // A move takes the value to a free key, drops it where the target has its own, and leaves
    // everything as it was when there is nothing to move.
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        json after;
    } cases[] = {
        {"to a free key", "a", "z", {{"b", "two"}, {"c", {3}}, {"z", 1}}},
        {"onto a key of its own", "z", "b", {{"b", "two"}, {"c", {3}}}},
        {"from nothing", "missing", "c", {{"b", "two"}, {"c", {3}}}},
        {"onto itself", "c", "c", {{"b", "two"}, {"c", {3}}}},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(d.move(c.from, c.to)) << c.name;
        EXPECT_EQ(UserDefaults("d", makeStore()).dictionaryRepresentation(), c.after) << c.name;
    }
    // One edit that reads what is stored.
    ASSERT_TRUE(d.change("\"c\"", [](json& contents) { contents["c"].push_back(4); }));
    EXPECT_EQ(d.object("c"), json::array({3, 4}));
}

TEST(DefaultsOnANearlyFullDisk, AChangeOfSeveralKeysIsStoredWholeOrNotAtAll) {
    test::FullDiskDefaults full;
    TANDRIL_NEEDS_SMALL_DISK(full);
    ASSERT_TRUE(full.defaults->setAll({{"old", json("value")}, {"switch", json(false)}}));
    ASSERT_TRUE(full.fillLeavingRoomForRewrites(8));
    const json before = full.defaults->dictionaryRepresentation();

    // Growing the file past what the disk has left: nothing of the change is stored.
    const auto refused = full.defaults->setAll({{"switch", json(true)}, {"list", json::array({"a", "b", "c"})}});
    EXPECT_FALSE(refused);
    EXPECT_NE(refused.failure.find("\"switch\", \"list\" was not saved"), std::string::npos) << refused.failure;
    EXPECT_EQ(full.defaults->dictionaryRepresentation(), before);
    // A move into a longer key name the same way; the old key stays where it was.
    EXPECT_FALSE(full.defaults->move("old", "a-much-longer-name-for-the-old-key"));
    EXPECT_EQ(full.defaults->dictionaryRepresentation(), before);
    // What keeps the file's size still fits, and a change to what is already stored costs nothing.
    EXPECT_TRUE(full.defaults->setAll({{"switch", json(true)}, {"old", json("valu")}}));
    EXPECT_TRUE(full.defaults->move("old", "ol"));
    EXPECT_EQ(full.defaults->string("ol"), "valu");
    full.disk.fill();
    EXPECT_TRUE(full.defaults->set("switch", true));
}

TEST_F(FileDefaultsTest, AWriteThatWouldPassTheSizeBoundIsRefusedAndEverySettingStays) {
    auto store = std::make_shared<FileDefaultsStore>(folder_);
    UserDefaults d("d", store);
    ASSERT_TRUE(d.set("switch", true));
    const std::string before = readFile(store->fileFor("d"));
    static std::vector<std::string> told;
    UserDefaults::setFailureReporter([](const std::string& why) { told.push_back(why); });
    const auto result = d.set("note", std::string(FileDefaultsStore::maximumFileSize + 1, 'x'));
    UserDefaults::setFailureReporter({});
    EXPECT_FALSE(result);
    EXPECT_NE(result.failure.find("more than the"), std::string::npos) << result.failure;
    EXPECT_EQ(told, std::vector<std::string>{result.failure});
    EXPECT_EQ(readFile(store->fileFor("d")), before);
    EXPECT_EQ(UserDefaults("d", std::make_shared<FileDefaultsStore>(folder_)).boolValue("switch"), true);
    // Just inside the bound is stored.
    const std::size_t room = FileDefaultsStore::maximumFileSize - before.size() - 64;
    EXPECT_TRUE(d.set("note", std::string(room, 'x')));
    EXPECT_EQ(UserDefaults("d", std::make_shared<FileDefaultsStore>(folder_)).boolValue("switch"), true);
}

TEST(SettingSaves, OnlyARefusedChangeIsToldToThePersonAndTheLog) {
    static std::vector<std::string> logged;
    std::vector<std::string> told;
    UserDefaults::setFailureReporter([](const std::string& why) { logged.push_back(why); });
    SettingSaves::setTeller([&](const std::string& sentence) { told.push_back(sentence); });
    EXPECT_TRUE(SettingSaves::stored(SaveResult{}, "camera switch"));
    EXPECT_TRUE(told.empty());
    EXPECT_TRUE(logged.empty());
    EXPECT_FALSE(SettingSaves::stored(SaveResult{"no room"}, "camera switch"));
    SettingSaves::setTeller(nullptr);
    UserDefaults::setFailureReporter({});
    EXPECT_EQ(told, std::vector<std::string>{SettingSaves::notSavedSentence});
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("camera switch"), std::string::npos);
    // Without a teller a refused change is still refused.
    EXPECT_FALSE(SettingSaves::stored(false, "camera switch"));
}

}  // namespace
}  // namespace tandril
