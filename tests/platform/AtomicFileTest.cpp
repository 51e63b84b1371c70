#include "platform/common/AtomicFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <thread>
#include <vector>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/FailingFolderFlush.h"
#include "support/Interrupts.h"
#include "support/TempHome.h"

namespace tandril::files {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
protected:
    static std::string read(const fs::path& path) { return test::readFile(path); }
    static mode_t modeOf(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }
    test::TempFolder folder_{"tandril-atomic"};
};

TEST_F(AtomicFileTest, WritesThenReplacesAndLeavesNoTemporary) {
    const auto target = folder_ / "a.json";
    EXPECT_EQ(replaceFile(target, folder_ / ".tmp-1", "first"), 0);
    EXPECT_EQ(read(target), "first");
    EXPECT_EQ(replaceFile(target, folder_ / ".tmp-2", std::string(100000, 'x')), 0);
    EXPECT_EQ(read(target), std::string(100000, 'x'));
    EXPECT_EQ(replaceFile(target, folder_ / ".tmp-3", ""), 0);
    EXPECT_EQ(read(target), "");
    for (const auto& entry : fs::directory_iterator(folder_)) EXPECT_EQ(entry.path(), target);
}

TEST_F(AtomicFileTest, ExactModeIsNotNarrowedByTheUmask) {
    const mode_t previous = ::umask(0277);
    EXPECT_EQ(replaceFile(folder_ / "umasked", folder_ / ".t1", "x", {.mode = 0600}), 0);
    EXPECT_EQ(replaceFile(folder_ / "exact", folder_ / ".t2", "x", {.mode = 0600, .exactMode = true}), 0);
    ::umask(previous);
    EXPECT_EQ(modeOf(folder_ / "umasked"), 0400u);
    EXPECT_EQ(modeOf(folder_ / "exact"), 0600u);
}

TEST_F(AtomicFileTest, FailuresReportTheirErrorAndKeepTheTarget) {
    const auto target = folder_ / "kept";
    ASSERT_EQ(replaceFile(target, folder_ / ".t", "old"), 0);

    // A temporary name already taken is never reused.
    { std::ofstream(folder_ / ".taken") << "other"; }
    EXPECT_EQ(replaceFile(target, folder_ / ".taken", "new"), EEXIST);
    EXPECT_EQ(read(folder_ / ".taken"), "other");
    EXPECT_EQ(read(target), "old");

    // A rename that cannot happen (a folder in the way) removes the temporary file.
    fs::create_directories(folder_ / "folder" / "inside");
    EXPECT_EQ(replaceFile(folder_ / "folder", folder_ / ".t", "new"), EISDIR);
    EXPECT_FALSE(fs::exists(folder_ / ".t"));
    // Nor is a folder removed as a file is, nor said to be gone.
    EXPECT_EQ(removeFile(folder_ / "folder"), EPERM);
    EXPECT_TRUE(fs::is_directory(folder_ / "folder" / "inside"));

    EXPECT_EQ(replaceFile(folder_ / "missing" / "x", folder_ / "missing" / ".t", "new"), ENOENT);
    EXPECT_EQ(syncFolder(folder_), 0);
    EXPECT_EQ(syncFolder(folder_ / "missing"), ENOENT);
}

TEST_F(AtomicFileTest, RandomTemporariesAreNeverBlockedAndOnlyTheyAreSwept) {
    const auto target = folder_ / "entry.desktop";
    EXPECT_TRUE(isTemporaryName(temporaryBeside(target).filename().string(), "entry.desktop"));
    EXPECT_NE(temporaryBeside(target), temporaryBeside(target));
    // Any number of digits, odd or even, each a lowercase hex digit (a name never holds a NUL).
    for (const std::size_t count : {1u, 7u, 16u, 33u}) {
        const std::string digits = randomHexDigits(count);
        EXPECT_EQ(digits.size(), count);
        EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << count << " digits: " << testing::PrintToString(digits);
    }
    // Both halves of each random byte give every one of the sixteen digits.
    std::set<char> firsts, seconds;
    for (int i = 0; i < 64; ++i) {
        const std::string digits = randomHexDigits(32);
        for (std::size_t at = 0; at < digits.size(); ++at) (at % 2 ? seconds : firsts).insert(digits[at]);
    }
    EXPECT_EQ(firsts.size(), 16u) << testing::PrintToString(firsts);
    EXPECT_EQ(seconds.size(), 16u) << testing::PrintToString(seconds);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(replaceFile(target, "v" + std::to_string(i)), 0);
    EXPECT_EQ(read(target), "v2");

    const struct {
        const char* name;
        const char* target;
        bool temporary;
    } cases[] = {
        {"entry.desktop.tmp-0123456789abcdef", "entry.desktop", true},
        {"entry.desktop.tmp-0123456789abcdef", "", true},
        {".tmp-0123456789abcdef", "", true},
        {"other.tmp-0123456789abcdef", "entry.desktop", false},
        {"entry.desktop.tmp-0123456789ABCDEF", "", false},
        {"entry.desktop.tmp-0123", "", false},
        {"entry.desktop.new", "", false},
        {"entry.desktop", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isTemporaryName(c.name, c.target), c.temporary) << c.name;
    for (const auto& c : cases) std::ofstream(folder_ / c.name) << "x";
    EXPECT_EQ(sweepTemporaries(folder_, "entry.desktop"), 1u);
    EXPECT_TRUE(fs::exists(folder_ / "other.tmp-0123456789abcdef"));
    EXPECT_EQ(sweepTemporaries(folder_), 2u);
    EXPECT_TRUE(fs::exists(folder_ / "entry.desktop.new"));
    EXPECT_EQ(sweepTemporaries(folder_ / "missing"), 0u);
}

TEST_F(AtomicFileTest, PublishingFlushesAndCanRefuseToReplace) {
    const auto target = folder_ / "photo.jpg";
    std::ofstream(folder_ / "part") << "whole";
    EXPECT_EQ(publishFile(folder_ / "part", target, false), 0);
    EXPECT_EQ(read(target), "whole");
    std::ofstream(folder_ / "part") << "second";
    EXPECT_EQ(publishFile(folder_ / "part", target, false), EEXIST);
    EXPECT_EQ(read(target), "whole");
    EXPECT_EQ(read(folder_ / "part"), "second");  // left for the caller
    EXPECT_EQ(publishFile(folder_ / "part", target), 0);
    EXPECT_EQ(read(target), "second");
    EXPECT_EQ(publishFile(folder_ / "gone", target), ENOENT);

    fs::create_directories(folder_ / "tree" / "a" / "b");
    std::ofstream(folder_ / "tree" / "a" / "b" / "f") << "x";
    fs::create_symlink("/nonexistent", folder_ / "tree" / "link");
    EXPECT_EQ(syncTree(folder_ / "tree"), 0);
    EXPECT_NE(syncTree(folder_ / "none"), 0);

    EXPECT_EQ(readSmallFile(target, 6), std::optional<std::string>("second"));
    EXPECT_EQ(readSmallFile(target, 5), std::nullopt);
    EXPECT_EQ(readSmallFile(folder_ / "gone", 5), std::nullopt);
    // A pipe or a folder in a small file's place is refused at once: nothing waits for a writer.
    ASSERT_EQ(::mkfifo((folder_ / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(readSmallFile(folder_ / "pipe", 64), std::nullopt);
    EXPECT_EQ(readSmallFile(folder_ / "tree", 64), std::nullopt);
}

// A folder flush that fails once the rename is done leaves what cannot be said to last out of use:
// the name shows the old state again, so no caller reports a change that a power cut may take back
// nor a failure while the new content is live.
TEST_F(AtomicFileTest, AFolderFlushThatFailsLeavesTheOldStateInPlace) {
    const auto target = folder_ / "state";
    const auto photo = folder_ / "photo.jpg";
    const auto part = folder_ / "part";
    ASSERT_EQ(replaceFile(target, "old"), 0);
    std::ofstream(part) << "whole";
    {
        const test::FailingFolderFlush failing;
        EXPECT_EQ(replaceFile(target, "new"), EIO);
        EXPECT_EQ(read(target), "old");
        EXPECT_EQ(publishFile(part, photo, false), EIO);
        EXPECT_FALSE(fs::exists(photo));
        EXPECT_EQ(publishFile(part, target), EIO);
        EXPECT_EQ(read(target), "old");
        EXPECT_EQ(read(part), "whole");  // left for the caller
        EXPECT_EQ(removeFile(target), EIO);
        EXPECT_EQ(read(target), "old");
        EXPECT_EQ(keepAside(target), std::nullopt);
        EXPECT_EQ(read(target), "old");
        EXPECT_EQ(keepCopyAside(target), std::nullopt);  // and its second name is gone again
        EXPECT_EQ(read(target), "old");
        EXPECT_GE(failing.failed(), 5);
    }
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"state", "part"}));

    EXPECT_EQ(publishFile(part, photo, false), 0);
    EXPECT_EQ(read(photo), "whole");
    EXPECT_EQ(removeFile(photo), 0);
    EXPECT_FALSE(fs::exists(photo));
    EXPECT_EQ(removeFile(photo), 0);
    EXPECT_EQ(replaceFile(target, "new"), 0);
    EXPECT_EQ(read(target), "new");
}

TEST_F(AtomicFileTest, ACopyKeptAsideLeavesTheFileInPlace) {
    const fs::path target = folder_ / "state";
    ASSERT_EQ(replaceFile(target, "damaged"), 0);
    const auto first = keepCopyAside(target);
    ASSERT_TRUE(first);
    EXPECT_EQ(read(target), "damaged");
    EXPECT_EQ(read(*first), "damaged");
    EXPECT_TRUE(first->filename().string().starts_with("state.corrupt-"));
    const auto second = keepCopyAside(target);  // never over the first
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    // Replacing the file leaves the copies as they were.
    ASSERT_EQ(replaceFile(target, "fresh"), 0);
    EXPECT_EQ(read(*first), "damaged");
    EXPECT_EQ(read(target), "fresh");
}

// Kept aside plainly, the file gives up its name: what replaces it starts afresh.
TEST_F(AtomicFileTest, AFileKeptAsideLeavesItsName) {
    const fs::path target = folder_ / "state";
    ASSERT_EQ(replaceFile(target, "damaged"), 0);
    const auto aside = keepAside(target);
    ASSERT_TRUE(aside);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(read(*aside), "damaged");
    EXPECT_TRUE(aside->filename().string().starts_with("state.corrupt-"));
    EXPECT_EQ(keepAside(target), std::nullopt);
}

TEST_F(AtomicFileTest, FileLockIsExclusiveAcrossDescriptors) {
    const auto path = folder_ / ".lock";
    {
        FileLock lock(path);
        ASSERT_TRUE(lock.locked());
        EXPECT_EQ(lock.error(), 0);
        EXPECT_EQ(modeOf(path), 0600u);
        Fd other(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(other.valid());
        EXPECT_NE(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(errno, EWOULDBLOCK);
    }
    Fd other(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    other.reset();

    // A second lock waits for the first; a handled signal meanwhile leaves it waiting, and it is
    // granted once the first is released.
    {
        const test::HandledSignal handled;
        std::optional<FileLock> first(std::in_place, path);
        ASSERT_TRUE(first->locked());
        std::atomic<long> waiter = 0;
        bool granted = false;
        int error = -1;
        std::thread second([&] {
            waiter = ::gettid();
            const FileLock lock(path);
            granted = lock.locked();
            error = lock.error();
        });
        EXPECT_TRUE(test::waitUntil([&] { return waiter != 0; }, 10));
        EXPECT_TRUE(test::awaitCall(waiter, {SYS_flock}));
        test::interruptEveryThread();
        first.reset();
        second.join();
        EXPECT_TRUE(granted) << "the interrupted lock failed: " << std::strerror(error);
    }

    FileLock missing(folder_ / "missing" / ".lock");
    EXPECT_FALSE(missing.locked());
    EXPECT_EQ(missing.error(), ENOENT);
}

// Whatever stands in a file's place, the open returns at once: a pipe (read or not), a folder, a
// device or a link where the caller refuses links is refused and never written; only a regular file
// opens, blocking again. Should an open wait on a pipe, a reader that comes after a while lets it on,
// and the case fails rather than hangs.
TEST_F(AtomicFileTest, AnOpenForWritingNeverWaitsOnWhatStandsInAFilesPlace) {
    const fs::path pipe = folder_ / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directory(folder_ / "folder");
    fs::create_symlink(pipe, folder_ / "link-to-pipe");
    std::ofstream(folder_ / "file") << "before\n";
    fs::create_symlink(folder_ / "file", folder_ / "link-to-file");
    struct Case {
        const char* name;
        fs::path path;
        int flags;
        int error;  // 0: opens
        bool readerOnPipe = false;
    };
    const std::vector<Case> cases = {
        {"a pipe nobody reads", pipe, O_WRONLY | O_APPEND | O_CREAT, ENXIO},
        {"a pipe somebody reads", pipe, O_WRONLY | O_APPEND | O_CREAT, EINVAL, true},
        {"a pipe opened both ways", pipe, O_RDWR | O_CREAT, EINVAL},
        {"a link to a pipe", folder_ / "link-to-pipe", O_WRONLY | O_APPEND, EINVAL, true},
        {"a link refused as a link", folder_ / "link-to-file", O_WRONLY | O_APPEND | O_NOFOLLOW, ELOOP},
        {"a folder", folder_ / "folder", O_RDWR | O_CREAT, EISDIR},
        {"a device", "/dev/null", O_WRONLY | O_APPEND, EINVAL},
        {"a link to a file", folder_ / "link-to-file", O_WRONLY | O_APPEND, 0},
        {"a new file", folder_ / "new", O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fd reader(c.readerOnPipe ? ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1);
        std::promise<void> opened;
        auto release = std::async(std::launch::async, [&pipe, done = opened.get_future()] {
            if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return false;
            Fd late(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            Fd other(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            return true;
        });
        errno = 0;
        Fd fd = openRegularFile(c.path, c.flags, 0640);
        const int error = errno;
        opened.set_value();
        EXPECT_FALSE(release.get()) << "the open waited on a pipe";
        EXPECT_EQ(fd.valid(), c.error == 0);
        if (c.error != 0) {
            EXPECT_EQ(error, c.error) << std::strerror(error);
            continue;
        }
        const int status = ::fcntl(fd.get(), F_GETFL);
        EXPECT_EQ(status & O_NONBLOCK, 0) << "left non-blocking";
        EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_TRUE(writeAll(fd.get(), "after\n"));
    }
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_EQ(read(folder_ / "file"), "before\nafter\n");
    EXPECT_EQ(read(folder_ / "new"), "after\n");
    EXPECT_EQ(modeOf(folder_ / "new") & 0600, 0600u);
}

}  // namespace
}  // namespace tandril::files
