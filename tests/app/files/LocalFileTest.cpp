#include <gtest/gtest.h>

#include "FileFailures.h"
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include <memory>
#include <optional>

#include <filesystem>
#include <fstream>

#include "app/files/FileWire.h"
#include "app/files/LocalFileDestination.h"
#include "app/files/LocalFileSource.h"
#include "platform/crypto/Crypto.h"
#include "support/FailingFolderFlush.h"
#include "support/HeldChild.h"
#include "support/RacingChild.h"
#include "support/TempHome.h"

namespace tandril {

namespace local_file_test {

using test::failureOf;

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

Bytes digestOf(const std::string& text) {
    const auto d = crypto::sha256(asBytes(text));
    return Bytes(d.begin(), d.end());
}

TEST(LocalFileSource, RefusesLinksFoldersAndFifosAndReadsInBoundedPieces) {
    const fs::path dir = test::makeTempFolder("files-source");
    writeFile(dir / "real", std::string(100'000, 'x'));
    fs::create_symlink(dir / "real", dir / "link");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    writeFile(dir / "empty", "");

    EXPECT_EQ(failureOf([&] { LocalFileSource s(dir / "link"); }), FileTransferFailure(4, "Selected source unavailable"));
    EXPECT_EQ(failureOf([&] { LocalFileSource s(dir / "missing"); }), FileTransferFailure(4, "Selected source unavailable"));
    for (const char* name : {"folder", "fifo"})
        EXPECT_EQ(failureOf([&] { LocalFileSource s(dir / name); }), FileTransferFailure(4, "Source must be a regular file"));

    LocalFileSource empty(dir / "empty");
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_TRUE(empty.read(10).empty());

    LocalFileSource real(dir / "real");
    EXPECT_EQ(real.size(), 100'000u);
    EXPECT_EQ(failureOf([&] { (void)real.read(0); }), FileTransferFailure());
    EXPECT_EQ(failureOf([&] { (void)real.read(65'537); }), FileTransferFailure());
    EXPECT_EQ(real.read(65'536).size(), 65'536u);
    EXPECT_EQ(real.read(65'536).size(), 100'000u - 65'536u);
    EXPECT_TRUE(real.read(65'536).empty());
    fs::remove_all(dir);
}

TEST(LocalFileDestination, StagesVerifiesAndPublishesWithoutReplacing) {
    const fs::path dir = test::makeTempFolder("files-destination");
    writeFile(dir / "taken.txt", "keep me");
    fs::create_directory(dir / "taken-folder");
    fs::create_symlink("/etc/passwd", dir / "taken-link");
    const std::string content = "hello, phone";
    {
        LocalFileDestination d(dir);
        d.begin();
        EXPECT_EQ(failureOf([&] { d.begin(); }), FileTransferFailure());
        ASSERT_TRUE(d.stagingName());
        EXPECT_EQ(d.stagingName()->rfind(".corvane-", 0), 0u);
        EXPECT_EQ(failureOf([&] { d.append(Bytes(65'537, 1)); }), FileTransferFailure());
        d.append({});
        EXPECT_EQ(d.bytesWritten(), 0u);
        d.append(asBytes(content));
        const auto noCancel = [] {};
        EXPECT_EQ(failureOf([&] { d.verify(content.size() + 1, digestOf(content), noCancel); }),
                  FileTransferFailure(4, "Staging verification unavailable"));
        Bytes wrong = digestOf(content);
        wrong[31] ^= 1;
        EXPECT_EQ(failureOf([&] { d.verify(content.size(), wrong, noCancel); }), FileTransferFailure(5, "Digest mismatch"));
        EXPECT_EQ(failureOf([&] { d.verify(content.size(), digestOf(content), [] { throw FileTransferFailure(7, "Transfer cancelled"); }); }),
                  FileTransferFailure(7, "Transfer cancelled"));
        d.verify(content.size(), digestOf(content), noCancel);

        for (const char* bad : {"..", "a/b", ""})
            EXPECT_EQ(failureOf([&] { d.commit(bad); }), FileTransferFailure(1, "Invalid display name"));
        for (const char* taken : {"taken.txt", "taken-folder", "taken-link"})
            EXPECT_EQ(failureOf([&] { d.commit(taken); }), FileTransferFailure(6, "Destination already exists"));
        EXPECT_EQ(test::readFile(dir / "taken.txt"), "keep me");
        EXPECT_EQ(fs::read_symlink(dir / "taken-link"), "/etc/passwd");

        d.commit("new.txt");
        EXPECT_EQ(d.publishedName(), "new.txt");
        EXPECT_EQ(failureOf([&] { d.begin(); }), FileTransferFailure());
    }
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"new.txt", "taken-folder", "taken-link", "taken.txt"}));
    EXPECT_EQ(test::readFile(dir / "new.txt"), content);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    fs::remove_all(dir);
}

TEST(LocalFileDestination, AbortAndReleaseLeaveNothingStaged) {
    const fs::path dir = test::makeTempFolder("files-abort");
    {
        LocalFileDestination d(dir);
        d.begin();
        d.append(asBytes(std::string("partial")));
        d.abort();
        EXPECT_TRUE(entries(dir).empty());
        d.abort();  // twice is harmless
    }
    {
        LocalFileDestination d(dir);
        d.begin();
    }
    EXPECT_TRUE(entries(dir).empty());
    fs::create_symlink(dir, dir.string() + "-link");
    EXPECT_EQ(failureOf([&] { LocalFileDestination d(dir.string() + "-link"); }), FileTransferFailure(4, "Destination unavailable"));
    writeFile(dir / "plain", "x");
    EXPECT_EQ(failureOf([&] { LocalFileDestination d(dir / "plain"); }), FileTransferFailure(4, "Destination unavailable"));
    fs::remove(dir.string() + "-link");
    fs::remove_all(dir);
}

TEST(LocalFileDestination, LeftoversAreSweptButNotAPartialATransferIsWriting) {
    const fs::path dir = test::makeTempFolder("files-sweep");
    writeFile(dir / ".corvane-0F8FAD5B-D9CB-469F-A165-70867728950E.partial", std::string(4096, 'k'));
    writeFile(dir / "photo.partial", "someone else's");
    fs::create_directory(dir / ".corvane-folder.partial");

    // A transfer of another process mid-file when the folder is first opened here.
    test::HeldChild other([&] {
        static std::optional<LocalFileDestination> transfer;  // open until the child ends
        transfer.emplace(dir);
        transfer->begin();
        transfer->append(asBytes(std::string("theirs")));
        return true;
    });
    ASSERT_TRUE(other.ready());
    auto busy = std::make_unique<LocalFileDestination>(dir);
    busy->begin();
    busy->append(asBytes(std::string("ours")));
    other.release();
    std::vector<std::string> partials;
    for (const auto& name : entries(dir))
        if (name.starts_with(".corvane-") && name != ".corvane-folder.partial") partials.push_back(name);
    // The child's (written while the folder opened, left by its _exit) and ours.
    EXPECT_EQ(partials.size(), 2u) << testing::PrintToString(partials);
    ASSERT_TRUE(busy->stagingName());
    EXPECT_TRUE(fs::exists(dir / *busy->stagingName()));
    EXPECT_TRUE(fs::exists(dir / "photo.partial"));
    EXPECT_TRUE(fs::is_directory(dir / ".corvane-folder.partial"));
    const std::string ours = "ours";
    busy->verify(ours.size(), digestOf(ours), [] {});
    busy->commit("ours.txt");
    EXPECT_EQ(test::readFile(dir / "ours.txt"), ours);
    fs::remove_all(dir);
}

// Another instance of the app opening the same folder again and again, each time sweeping the
// staging files no transfer holds: none of ours is ever taken, from the moment it is made.
TEST(LocalFileDestination, AnotherProcessSweepingNeverTakesAStagingFile) {
    const fs::path dir = test::makeTempFolder("files-race");
    test::RacingChild sweeper(
        [&] {
            const pid_t pid = ::fork();
            if (pid == 0) {
                try {
                    const LocalFileDestination opened(dir);
                } catch (...) {
                }
                ::_exit(0);
            }
            int status = 0;
            if (pid > 0) ::waitpid(pid, &status, 0);
        },
        300);
    // Until the other process has swept its 300 times, or for 20 s on a slow machine.
    int made = 0;
    int taken = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!sweeper.finished() && std::chrono::steady_clock::now() < until) {
        auto d = std::make_unique<LocalFileDestination>(dir);
        try {
            d->begin();
        } catch (const FileTransferFailure&) {
            ++taken;
            continue;
        }
        ++made;
        struct stat info {};
        if (::lstat((dir / *d->stagingName()).c_str(), &info) != 0) ++taken;
        d->abort();
    }
    const int sweeps = sweeper.stop();
    std::printf("%d staging files made while another process swept %d times: %d taken\n", made, sweeps, taken);
    EXPECT_GT(sweeps, 0);
    EXPECT_EQ(taken, 0);
    fs::remove_all(dir);
}

// A received file is said to be there only once its name is on the disk: when the folder flush
// fails, the name goes again and the transfer fails with nothing published.
TEST(LocalFileDestination, ANameTheDiskCannotKeepIsNotPublished) {
    const fs::path dir = test::makeTempFolder("files-flush");
    const std::string content = "photo";
    {
        LocalFileDestination d(dir);
        d.begin();
        d.append(asBytes(content));
        d.verify(content.size(), digestOf(content), [] {});
        {
            const test::FailingFolderFlush failing;
            EXPECT_EQ(failureOf([&] { d.commit("photo.jpg"); }), FileTransferFailure(4, "Destination publication failed"));
        }
        EXPECT_FALSE(d.publishedName());
        EXPECT_FALSE(fs::exists(dir / "photo.jpg"));
        d.commit("photo.jpg");
        EXPECT_EQ(test::readFile(dir / "photo.jpg"), content);
    }
    EXPECT_EQ(entries(dir), std::vector<std::string>{"photo.jpg"});
    fs::remove_all(dir);
}

}  // namespace local_file_test
}  // namespace tandril
