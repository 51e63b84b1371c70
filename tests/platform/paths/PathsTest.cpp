#include "platform/paths/Paths.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "support/TempHome.h"

namespace tandril::paths {
namespace {

namespace fs = std::filesystem;

// A temporary HOME with every XDG variable cleared; the environment is restored afterwards.
class PathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_DOWNLOAD_DIR",
                                 "XDG_RUNTIME_DIR", "TMPDIR"})
            environment_.unset(name);
        environment_.set("HOME", root_.string());
    }
    fs::path makeFolder(const std::string& name, mode_t mode) {
        fs::path path = root_ / name;
        fs::create_directories(path);
        ::chmod(path.c_str(), mode);
        return path;
    }
    static mode_t modeOf(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0);
        return info.st_mode & 07777;
    }

    test::TempFolder folder_{"tandril-paths"};
    const fs::path& root_ = folder_.path();
    test::ScopedEnvironment environment_;
};

TEST_F(PathsTest, FoldersFollowHomeAndXdgVariablesOnEveryCall) {
    EXPECT_EQ(home(), root_);
    EXPECT_EQ(configHome(), root_ / ".config");
    EXPECT_EQ(applicationSupport(), root_ / ".local/share");
    EXPECT_EQ(logs(), root_ / ".local/state");
    EXPECT_EQ(downloads(), root_ / "Downloads");

    ::setenv("XDG_CONFIG_HOME", "/elsewhere/config", 1);
    ::setenv("XDG_DATA_HOME", "/elsewhere/data", 1);
    ::setenv("XDG_STATE_HOME", "/elsewhere/state", 1);
    ::setenv("XDG_DOWNLOAD_DIR", "/elsewhere/dl", 1);
    EXPECT_EQ(configHome(), "/elsewhere/config");
    EXPECT_EQ(applicationSupport(), "/elsewhere/data");
    EXPECT_EQ(logs(), "/elsewhere/state");
    EXPECT_EQ(downloads(), "/elsewhere/dl");

    // Relative values are not valid XDG settings and are ignored.
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    ::setenv("XDG_DATA_HOME", "", 1);
    EXPECT_EQ(configHome(), root_ / ".config");
    EXPECT_EQ(applicationSupport(), root_ / ".local/share");
}

TEST_F(PathsTest, DownloadsFromUserDirsFile) {
    struct Case {
        const char* line;
        fs::path expected;  // relative: under HOME
    };
    const std::vector<Case> cases = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"", "Fetched"},
        {"  XDG_DOWNLOAD_DIR=\"/srv/downloads\"  ", "/srv/downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"", ""},
        {"XDG_DOWNLOAD_DIR=\"relative\"", "Downloads"},
        {"# XDG_DOWNLOAD_DIR=\"/commented\"", "Downloads"},
        {"XDG_DOWNLOAD_DIR=$HOME/unquoted", "Downloads"},
    };
    fs::create_directories(root_ / ".config");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::ofstream(root_ / ".config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n" << c.line << "\n";
        fs::path expected = c.expected.is_absolute() ? c.expected : (c.expected.empty() ? root_ : root_ / c.expected);
        EXPECT_EQ(downloads(), expected);
    }
    ::setenv("XDG_DOWNLOAD_DIR", "/from/environment", 1);
    EXPECT_EQ(downloads(), "/from/environment");
}

TEST_F(PathsTest, TemporaryDirectoryUnderRuntimeDirIsCreatedPrivate) {
    fs::path runtime = makeFolder("run", 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    mode_t previous = ::umask(0);
    fs::path folder = temporaryDirectory();
    ::umask(previous);
    EXPECT_EQ(folder, runtime / "tandril");
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(temporaryDirectory(), folder);  // an existing good folder is reused
}

TEST_F(PathsTest, TemporaryDirectoryFallsBackToTmpdirPerUser) {
    fs::path tmp = makeFolder("tmp", 01777);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    fs::path expected = tmp / ("tandril-" + std::to_string(::geteuid()));
    EXPECT_EQ(temporaryDirectory(), expected);  // no runtime dir at all

    // A runtime dir open to others is not usable, so the fallback is taken.
    fs::path shared = makeFolder("shared-run", 0755);
    ::setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);
    EXPECT_EQ(temporaryDirectory(), expected);
    EXPECT_FALSE(fs::exists(shared / "tandril"));
    ::setenv("XDG_RUNTIME_DIR", (root_ / "missing").c_str(), 1);
    EXPECT_EQ(temporaryDirectory(), expected);

    // Umask narrower than 0700 still yields exactly 0700.
    fs::remove(expected);
    mode_t previous = ::umask(0277);
    EXPECT_EQ(temporaryDirectory(), expected);
    ::umask(previous);
    EXPECT_EQ(modeOf(expected), 0700u);
}

TEST_F(PathsTest, TemporaryDirectoryRefusesFoldersThatAreNotPrivate) {
    fs::path tmp = makeFolder("tmp", 01777);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    fs::path folder = tmp / ("tandril-" + std::to_string(::geteuid()));

    fs::create_directory(folder);
    for (mode_t mode : {0755u, 0770u, 0701u, 0707u}) {
        SCOPED_TRACE(mode);
        ::chmod(folder.c_str(), mode);
        EXPECT_THROW(temporaryDirectory(), fs::filesystem_error);
        EXPECT_EQ(modeOf(folder), mode);  // left as found, not silently taken over
    }
    fs::remove(folder);

    fs::path target = makeFolder("planted", 0700);
    fs::create_directory_symlink(target, folder);
    EXPECT_THROW(temporaryDirectory(), fs::filesystem_error);
    fs::remove(folder);

    std::ofstream(folder) << "not a folder";
    EXPECT_THROW(temporaryDirectory(), fs::filesystem_error);
    fs::remove(folder);

    if (::geteuid() == 0) {
        fs::create_directory(folder);
        ::chmod(folder.c_str(), 0700);
        ASSERT_EQ(::chown(folder.c_str(), 4242, 4242), 0);
        EXPECT_THROW(temporaryDirectory(), fs::filesystem_error);
    }
}

// A test program starts in a home of its own, so what a test writes without a temporary HOME of its
// own (a setting, a dialog's history, a cache) never reaches the home of the person running it.
TEST(TestProgramHome, EveryFolderOfTheProgramLiesOutsideThePersonsHome) {
    const passwd* person = ::getpwuid(::getuid());
    ASSERT_TRUE(person && person->pw_dir);
    const std::string own = home().string(), theirs = person->pw_dir;
    EXPECT_NE(own, theirs);
    for (const auto& folder : {configHome(), applicationSupport(), logs()}) {
        const std::string text = folder.string();
        EXPECT_EQ(text.rfind(own + "/", 0), 0u) << text << " is not in the program's home " << own;
        EXPECT_NE(text.rfind(theirs + "/", 0), 0u) << text << " is in the person's home";
    }
}

}  // namespace
}  // namespace tandril::paths
