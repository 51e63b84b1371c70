#include "platform/keychain/Keychain.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "support/KilledWriter.h"
#include "support/Facility.h"
#include "support/TempHome.h"

namespace tandril {
namespace {

namespace fs = std::filesystem;

using test::readFile;

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::vector<fs::path> itemFiles(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string()[0] != '.') out.push_back(entry.path());
    }
    return out;
}

Bytes bytesOf(std::string_view text) { auto v = asBytes(text); return Bytes(v.begin(), v.end()); }

// The same status rules hold for both stores.
class KeychainContract : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        root_ = test::makeTempFolder("tandril-keychain");
        if (std::string(GetParam()) == "file") {
            keychain_ = std::make_unique<FileKeychain>(root_ / "keychain");
        } else {
            keychain_ = std::make_unique<MemoryKeychain>();
        }
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
    std::unique_ptr<Keychain> keychain_;
};

TEST_P(KeychainContract, StatusesFollowThePlatformRules) {
    Keychain& k = *keychain_;
    Bytes out;
    EXPECT_EQ(k.copy("svc", "acct", out), KeychainStatus::itemNotFound);
    EXPECT_EQ(k.update("svc", "acct", bytesOf("x")), KeychainStatus::itemNotFound);
    EXPECT_EQ(k.remove("svc", "acct"), KeychainStatus::itemNotFound);

    EXPECT_EQ(k.add("svc", "acct", bytesOf("first")), KeychainStatus::success);
    EXPECT_EQ(k.add("svc", "acct", bytesOf("second")), KeychainStatus::duplicateItem);
    ASSERT_EQ(k.copy("svc", "acct", out), KeychainStatus::success);
    EXPECT_EQ(out, bytesOf("first"));  // a refused add leaves the item alone

    EXPECT_EQ(k.add("svc", "other", Bytes{0, 1, 2, 255}), KeychainStatus::success);
    EXPECT_EQ(k.add("svc2", "acct", Bytes{}), KeychainStatus::success);
    EXPECT_EQ(k.update("svc", "acct", bytesOf("third")), KeychainStatus::success);
    ASSERT_EQ(k.copy("svc", "acct", out), KeychainStatus::success);
    EXPECT_EQ(out, bytesOf("third"));
    ASSERT_EQ(k.copy("svc", "other", out), KeychainStatus::success);
    EXPECT_EQ(out, (Bytes{0, 1, 2, 255}));
    ASSERT_EQ(k.copy("svc2", "acct", out), KeychainStatus::success);
    EXPECT_TRUE(out.empty());

    EXPECT_EQ(k.remove("svc", "acct"), KeychainStatus::success);
    EXPECT_EQ(k.remove("svc", "acct"), KeychainStatus::itemNotFound);
    EXPECT_EQ(k.copy("svc", "acct", out), KeychainStatus::itemNotFound);
    EXPECT_EQ(k.copy("svc", "other", out), KeychainStatus::success);
}

INSTANTIATE_TEST_SUITE_P(Stores, KeychainContract, ::testing::Values("file", "memory"));

TEST(MemoryKeychain, FailureAppliesToEveryOperationUntilCleared) {
    MemoryKeychain k;
    ASSERT_EQ(k.add("s", "a", bytesOf("v")), KeychainStatus::success);
    k.setFailure(KeychainStatus::interactionNotAllowed);
    Bytes out;
    EXPECT_EQ(k.copy("s", "a", out), KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(k.add("s", "b", bytesOf("v")), KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(k.update("s", "a", bytesOf("w")), KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(k.remove("s", "a"), KeychainStatus::interactionNotAllowed);
    k.setFailure(std::nullopt);
    ASSERT_EQ(k.copy("s", "a", out), KeychainStatus::success);
    EXPECT_EQ(out, bytesOf("v"));
    EXPECT_EQ(k.copy("s", "b", out), KeychainStatus::itemNotFound);
}

class FileKeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = test::makeTempFolder("tandril-keychain");
        folder_ = root_ / "data" / "keychain";
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
    fs::path folder_;
};

TEST_F(FileKeychainTest, OwnerOnlyPermissionsWhateverTheUmask) {
    mode_t previous = ::umask(0);
    FileKeychain k(folder_);
    EXPECT_EQ(k.add("svc", "acct", bytesOf("secret")), KeychainStatus::success);
    ::umask(previous);
    EXPECT_EQ(modeOf(folder_), 0700u);
    auto files = itemFiles(folder_);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(modeOf(files[0]), 0600u);
    EXPECT_EQ(modeOf(folder_ / ".lock"), 0600u);
    EXPECT_EQ(modeOf(folder_.parent_path()), 0700u);  // missing parents are made private too

    // A folder of ours left open to others is tightened on the next write; one the person made
    // stricter for themselves is never widened: writes are refused, reads go on.
    const struct {
        mode_t mode;
        KeychainStatus write;
        mode_t after;
    } cases[] = {
        {0755, KeychainStatus::success, 0700},
        {0777, KeychainStatus::success, 0700},
        {0500, KeychainStatus::writePermission, 0500},
        {0300, KeychainStatus::writePermission, 0300},
        {0555, KeychainStatus::writePermission, 0555},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(::chmod(folder_.c_str(), c.mode), 0);
        EXPECT_EQ(k.update("svc", "acct", bytesOf("other")), c.write);
        EXPECT_EQ(k.add("svc", "second", bytesOf("x")), c.write);
        if (c.write == KeychainStatus::success) {
            EXPECT_EQ(k.remove("svc", "second"), KeychainStatus::success);
        }
        EXPECT_EQ(modeOf(folder_), c.after);
    }
    ASSERT_EQ(::chmod(folder_.c_str(), 0500), 0);
    Bytes out;
    EXPECT_EQ(k.copy("svc", "acct", out), KeychainStatus::success);
    EXPECT_EQ(out, bytesOf("other"));
    ASSERT_EQ(::chmod(folder_.c_str(), 0700), 0);
}

TEST_F(FileKeychainTest, DefaultFolderIsUnderXdgDataHome) {
    const char* saved = std::getenv("XDG_DATA_HOME");
    std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
    FileKeychain k;
    EXPECT_EQ(k.folder(), root_ / "xdg" / "tandril" / "keychain");
    EXPECT_EQ(k.add("s", "a", bytesOf("v")), KeychainStatus::success);
    EXPECT_EQ(itemFiles(root_ / "xdg" / "tandril" / "keychain").size(), 1u);
    if (restore) ::setenv("XDG_DATA_HOME", restore->c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
}

TEST_F(FileKeychainTest, WritesReplaceTheFileAtomicallyAndPersist) {
    FileKeychain k(folder_);
    ASSERT_EQ(k.add("svc", "acct", bytesOf("one")), KeychainStatus::success);
    fs::path file = itemFiles(folder_).at(0);
    const std::string before = readFile(file);
    // A second name for the old file shows whether the write went to a new file or into the old one.
    fs::create_hard_link(file, root_ / "old-link");

    ASSERT_EQ(k.update("svc", "acct", bytesOf("two")), KeychainStatus::success);
    EXPECT_EQ(readFile(root_ / "old-link"), before);
    EXPECT_NE(readFile(file), before);
    for (const auto& entry : fs::directory_iterator(folder_)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }

    FileKeychain reopened(folder_);
    Bytes out;
    ASSERT_EQ(reopened.copy("svc", "acct", out), KeychainStatus::success);
    EXPECT_EQ(out, bytesOf("two"));
    // Removing the last item of a service leaves no file behind.
    EXPECT_EQ(reopened.remove("svc", "acct"), KeychainStatus::success);
    EXPECT_TRUE(itemFiles(folder_).empty());
}

TEST_F(FileKeychainTest, CorruptFileIsReportedAndLeftByteIdentical) {
    const std::vector<std::string> corruptions = {
        "{ not json",
        "",
        "[]",
        R"({"items": {"acct": "b25l"}})",                         // no service
        R"({"service": "another", "items": {"acct": "b25l"}})",   // someone else's file
        R"({"service": "svc", "items": {"acct": 5}})",
        R"({"service": "svc", "items": {"acct": "not base64!"}})",
        R"({"service": "svc", "items": []})",
    };
    for (const auto& corrupt : corruptions) {
        SCOPED_TRACE(corrupt);
        fs::remove_all(folder_);
        FileKeychain k(folder_);
        ASSERT_EQ(k.add("svc", "acct", bytesOf("one")), KeychainStatus::success);
        ASSERT_EQ(k.add("unrelated", "acct", bytesOf("safe")), KeychainStatus::success);
        fs::path file;
        for (const auto& path : itemFiles(folder_)) {
            if (readFile(path).find("\"svc\"") != std::string::npos) file = path;
        }
        ASSERT_FALSE(file.empty());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << corrupt;

        Bytes out;
        EXPECT_EQ(k.copy("svc", "acct", out), KeychainStatus::decode);
        EXPECT_EQ(k.add("svc", "new", bytesOf("x")), KeychainStatus::decode);
        EXPECT_EQ(k.update("svc", "acct", bytesOf("x")), KeychainStatus::decode);
        EXPECT_EQ(k.remove("svc", "acct"), KeychainStatus::decode);
        EXPECT_EQ(readFile(file), corrupt);
        ASSERT_EQ(k.copy("unrelated", "acct", out), KeychainStatus::success);
        EXPECT_EQ(out, bytesOf("safe"));
    }
}

TEST_F(FileKeychainTest, ServiceAndAccountNamesNeverBecomePaths) {
    const std::vector<std::string> services = {
        "../escape", "/etc/passwd", "a/b", ".", "..", "", ".lock", ".tmp-0000", "100%", "s-x.json",
        "dev.tandril.pairing", "名前", "a?b", std::string(1000, 'x'), std::string(300, '/'),
    };
    FileKeychain k(folder_);
    for (std::size_t i = 0; i < services.size(); ++i) {
        SCOPED_TRACE(services[i].substr(0, 40));
        ASSERT_EQ(k.add(services[i], "../" + services[i], Bytes{static_cast<std::uint8_t>(i)}), KeychainStatus::success);
    }
    for (std::size_t i = 0; i < services.size(); ++i) {
        SCOPED_TRACE(services[i].substr(0, 40));
        Bytes out;
        ASSERT_EQ(k.copy(services[i], "../" + services[i], out), KeychainStatus::success);
        EXPECT_EQ(out, Bytes{static_cast<std::uint8_t>(i)});
    }
    // Every file stays directly in the folder, one per service.
    EXPECT_EQ(itemFiles(folder_).size(), services.size());
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
        EXPECT_TRUE(entry.path().parent_path() == folder_ || entry.path() == folder_ ||
                    entry.path() == folder_.parent_path())
            << entry.path();
        EXPECT_LE(entry.path().filename().string().size(), 255u);
    }
}

TEST_F(FileKeychainTest, InvalidUtf8IsRefusedAsAParameterError) {
    FileKeychain k(folder_);
    Bytes out;
    EXPECT_EQ(k.add("svc\xff", "acct", bytesOf("v")), KeychainStatus::param);
    EXPECT_EQ(k.add("svc", "acct\xc3", bytesOf("v")), KeychainStatus::param);
    EXPECT_EQ(k.copy("svc", "\xed\xa0\x80", out), KeychainStatus::param);  // a UTF-16 surrogate
    EXPECT_EQ(k.add("svc", "caf\xc3\xa9", bytesOf("v")), KeychainStatus::success);
}

TEST_F(FileKeychainTest, InputOutputFailuresAreReportedAsIoError) {
    fs::create_directories(folder_.parent_path());
    std::ofstream(folder_) << "a file where the folder should be";
    FileKeychain blocked(folder_);
    Bytes out;
    EXPECT_EQ(blocked.add("svc", "acct", bytesOf("v")), KeychainStatus::ioError);
    EXPECT_EQ(blocked.copy("svc", "acct", out), KeychainStatus::ioError);
    fs::remove(folder_);

    FileKeychain k(folder_);
    ASSERT_EQ(k.add("svc", "acct", bytesOf("v")), KeychainStatus::success);
    fs::path file = itemFiles(folder_).at(0);
    fs::remove(file);
    fs::create_directory(file);  // unreadable as a file
    EXPECT_EQ(k.copy("svc", "acct", out), KeychainStatus::ioError);
    EXPECT_EQ(k.add("svc", "acct", bytesOf("v")), KeychainStatus::ioError);
    EXPECT_TRUE(fs::is_directory(file));
    // A pipe in the file's place is refused at once, never waited on, and left there.
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(k.copy("svc", "acct", out), KeychainStatus::ioError);
    EXPECT_EQ(k.update("svc", "acct", bytesOf("v")), KeychainStatus::ioError);
    EXPECT_TRUE(fs::is_fifo(file));
}

TEST_F(FileKeychainTest, ConcurrentWritersOnOneFolderLoseNothing) {
    constexpr int perWriter = 40;
    auto writer = [this](const std::string& prefix) {
        FileKeychain k(folder_);  // separate instances, as separate processes would have
        for (int i = 0; i < perWriter; ++i) {
            EXPECT_EQ(k.add("shared", prefix + std::to_string(i), bytesOf(prefix)), KeychainStatus::success);
        }
    };
    std::thread a(writer, "a"), b(writer, "b");
    a.join();
    b.join();
    FileKeychain k(folder_);
    for (const char* prefix : {"a", "b"}) {
        for (int i = 0; i < perWriter; ++i) {
            Bytes out;
            ASSERT_EQ(k.copy("shared", prefix + std::to_string(i), out), KeychainStatus::success);
            EXPECT_EQ(out, bytesOf(prefix));
        }
    }
}

std::size_t temporariesIn(const fs::path& folder) {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder)) n += entry.path().filename().string().find(".tmp-") != std::string::npos;
    return n;
}

TEST_F(FileKeychainTest, TheFirstUseSweepsTemporariesKilledWritersLeft) {
    {
        FileKeychain k(folder_);
        ASSERT_EQ(k.add("svc", "acct", bytesOf("kept")), KeychainStatus::success);
    }
    // One left in the old fixed form and one in the current one, each a whole copy of the items.
    std::ofstream(folder_ / ".tmp-0123456789abcdef") << "{}";
    std::ofstream(folder_ / "s-svc.json.tmp-fedcba9876543210") << "{}";
    std::ofstream(folder_ / "notes.tmp-kept") << "not ours";

    // Writers killed mid-write leave more.
    std::uint64_t i = 0;
    std::optional<FileKeychain> writer;
    ASSERT_GT(test::killWritersMidWrite(40, 8, [&] {
        if (!writer) writer.emplace(folder_);
        (void)writer->update("svc", "acct", bytesOf("kept" + std::string(i++ % 3000, 'x')));
    }), 0);

    FileKeychain reopened(folder_);
    Bytes out;
    ASSERT_EQ(reopened.copy("svc", "acct", out), KeychainStatus::success);  // a start only reads
    EXPECT_EQ(out.size() >= 4 && std::equal(out.begin(), out.begin() + 4, "kept"), true);
    EXPECT_EQ(temporariesIn(folder_), 1u);  // only the name that is not ours
    EXPECT_TRUE(fs::exists(folder_ / "notes.tmp-kept"));
}

TEST_F(FileKeychainTest, AFolderReachedThroughALinkIsUsedOnlyWhenBothAreTheirs) {
    const auto moved = root_ / "other-disk" / "keychain";
    fs::create_directories(moved);
    fs::create_directories(folder_.parent_path());
    fs::create_directory_symlink(moved, folder_);
    FileKeychain k(folder_);
    ASSERT_EQ(k.add("svc", "acct", bytesOf("v")), KeychainStatus::success);
    EXPECT_EQ(itemFiles(moved).size(), 1u);
    EXPECT_EQ(modeOf(moved), 0700u);
    EXPECT_EQ(k.holdsItems(), KeychainStatus::success);

    if (::geteuid() != 0) TANDRIL_NEEDS_FACILITY("only root can hand the folder to another user");
    ASSERT_EQ(::chown(moved.c_str(), 65534, 65534), 0);
    EXPECT_EQ(k.update("svc", "acct", bytesOf("w")), KeychainStatus::ioError);
    ASSERT_EQ(::chown(moved.c_str(), ::geteuid(), ::getegid()), 0);
    ASSERT_EQ(::lchown(folder_.c_str(), 65534, 65534), 0);
    EXPECT_EQ(k.update("svc", "acct", bytesOf("w")), KeychainStatus::ioError);
    // Nor is anything read through another user's link or from their folder: it could hold
    // items the person never made. Once both are theirs again the item is there as it was.
    Bytes out;
    EXPECT_EQ(k.copy("svc", "acct", out), KeychainStatus::ioError);
    EXPECT_EQ(k.holdsItems(), KeychainStatus::ioError);
    ASSERT_EQ(::lchown(folder_.c_str(), ::geteuid(), ::getegid()), 0);
    ASSERT_EQ(::chown(moved.c_str(), 65534, 65534), 0);
    EXPECT_EQ(k.copy("svc", "acct", out), KeychainStatus::ioError);
    ASSERT_EQ(::chown(moved.c_str(), ::geteuid(), ::getegid()), 0);
    ASSERT_EQ(k.copy("svc", "acct", out), KeychainStatus::success);
    EXPECT_EQ(out, bytesOf("v"));
}

TEST_F(FileKeychainTest, HoldsItemsTellsAbsentFromEmptyFromFull) {
    FileKeychain k(folder_);
    EXPECT_EQ(k.holdsItems(), KeychainStatus::itemNotFound);
    ASSERT_EQ(k.add("svc", "acct", bytesOf("v")), KeychainStatus::success);
    EXPECT_EQ(k.holdsItems(), KeychainStatus::success);
    ASSERT_EQ(k.remove("svc", "acct"), KeychainStatus::success);
    EXPECT_EQ(k.holdsItems(), KeychainStatus::itemNotFound);
    EXPECT_EQ(k.location("svc"), (folder_ / "s-svc.json").string());
    // Other characters by their code, as the files already kept were named.
    EXPECT_EQ(k.location("a b:c"), (folder_ / "s-a%20b%3Ac.json").string());
}

}  // namespace
}  // namespace tandril
