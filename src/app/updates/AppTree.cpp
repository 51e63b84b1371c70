#include "app/updates/AppTree.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/common/AtomicFile.h"
#include "platform/crypto/Crypto.h"
#include "platform/process/ChildProcess.h"

extern char** environ;

namespace tandril {
namespace {

void say(std::string* why, std::string text) {
    if (why) *why = std::move(text);
}

std::string errnoText(int code) { return std::strerror(code); }

}  // namespace

namespace {

constexpr const char* stagingLock = ".in-use";
constexpr long staleMakingSeconds = 600;

}  // namespace

std::string AppTree::stagingPrefix() const { return "." + root_.filename().string() + ".update-"; }
std::string AppTree::makingPrefix() const { return "." + root_.filename().string() + ".making-"; }

std::size_t AppTree::sweepStaging() const {
    const auto parent = root_.parent_path();
    const auto prefix = stagingPrefix();
    std::size_t removed = 0;
    std::error_code error;
    std::filesystem::directory_iterator entries(parent, error);
    if (error) return 0;
    const auto making = makingPrefix();
    for (const auto& entry : entries) {
        const auto name = entry.path().filename().string();
        if (entry.is_symlink(error) || !entry.is_directory(error)) continue;
        if (name.starts_with(making)) {
            // A folder still under its making name belongs to a stager that was killed between
            // making it and naming it, which takes a live one a moment.
            struct stat status {};
            if (::lstat(entry.path().c_str(), &status) == 0 && ::time(nullptr) - status.st_mtime > staleMakingSeconds) {
                std::filesystem::remove_all(entry.path(), error);
                if (!error) ++removed;
            }
            continue;
        }
        if (!name.starts_with(prefix)) continue;
        // A folder whose lock can be taken has no process left that stages into it (a stager names
        // its folder only once it holds the lock). The lock is made when an earlier version's
        // killed stager left none, and held until the folder is gone.
        files::Fd lock(::open((entry.path() / stagingLock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!lock.valid() || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;
        std::filesystem::remove_all(entry.path(), error);
        if (!error) ++removed;
    }
    return removed;
}

std::optional<std::filesystem::path> AppTree::makeStaging(std::string* why) const {
    (void)sweepStaging();
    const auto parent = root_.parent_path();
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string suffix = toHex(crypto::randomBytes(6));
        // Made and locked under a name no sweep reads, then renamed to its staging name whole: a
        // sweep in another process finds it only with its lock held, and leaves it to its owner.
        const auto making = parent / (makingPrefix() + suffix);
        if (::mkdir(making.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            say(why, "cannot make " + making.string() + ": " + errnoText(errno));
            return std::nullopt;
        }
        // Held for the rest of the process, so a sweep leaves the folder to its owner until the
        // owner is gone.
        files::Fd lock(::open((making / stagingLock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        int locked = lock.valid() ? 0 : -1;
        while (lock.valid() && (locked = ::flock(lock.get(), LOCK_EX)) != 0 && errno == EINTR) {}
        if (locked != 0) {
            say(why, "cannot lock " + making.string() + ": " + errnoText(errno));
            std::error_code ignored;
            std::filesystem::remove_all(making, ignored);
            return std::nullopt;
        }
        const auto folder = parent / (stagingPrefix() + suffix);
        if (::renameat2(AT_FDCWD, making.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) != 0) {
            const int code = errno;
            std::error_code ignored;
            std::filesystem::remove_all(making, ignored);
            if (code == EEXIST) continue;
            say(why, "cannot make " + folder.string() + ": " + errnoText(code));
            return std::nullopt;
        }
        (void)lock.release();
        return folder;
    }
    say(why, "no free staging name");
    return std::nullopt;
}

std::optional<std::filesystem::path> AppTree::unpack(const std::filesystem::path& archive,
                                                     const std::filesystem::path& staging, std::string* why) const {
    const auto tree = staging / root_.filename();
    if (::mkdir(tree.c_str(), 0755) != 0) {
        say(why, "cannot make " + tree.string() + ": " + errnoText(errno));
        return std::nullopt;
    }
    std::string tar;
    for (const char* candidate : {"/usr/bin/tar", "/bin/tar"})
        if (::access(candidate, X_OK) == 0) {
            tar = candidate;
            break;
        }
    if (tar.empty()) {
        say(why, "no tar program");
        return std::nullopt;
    }
    process::SpawnOptions options;
    options.executable = tar;
    options.arguments = {"-x", "-z", "-f", archive.string(), "-C", tree.string(), "--no-same-owner"};
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::null;
    try {
        auto child = process::ChildProcess::spawn(options);
        const auto status = child->wait(-1);
        if (!status || !status->success()) {
            say(why, "the archive did not unpack");
            return std::nullopt;
        }
    } catch (const std::exception& error) {
        say(why, std::string("cannot run tar: ") + error.what());
        return std::nullopt;
    }
    return tree;
}

bool AppTree::validate(const std::filesystem::path& tree, const std::string& expectedBuild, std::string* why) {
    std::ifstream file(infoFile(tree));
    std::stringstream text;
    text << file.rdbuf();
    const auto info = nlohmann::json::parse(text.str(), nullptr, false);
    const auto build = info.is_object() ? info.find("CFBundleVersion") : info.end();
    if (!info.is_object() || build == info.end() || !build->is_string()) {
        say(why, "the archive holds no build settings");
        return false;
    }
    if (build->get<std::string>() != expectedBuild) {
        say(why, "the archive holds build " + build->get<std::string>() + ", not " + expectedBuild);
        return false;
    }
    struct stat status {};
    const auto executable = tree / "Contents/MacOS/Tandril";
    if (::lstat(executable.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || !(status.st_mode & S_IXUSR)) {
        say(why, "the archive holds no app executable");
        return false;
    }
    return true;
}

bool AppTree::swap(const std::filesystem::path& replacement, std::string* why) const {
    // The new tree is on disk before its name is, so a power loss leaves the old app or the whole new one.
    if (const int error = files::syncTree(replacement); error != 0) {
        say(why, "cannot flush the new app: " + errnoText(error));
        return false;
    }
    if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, root_.c_str(), RENAME_EXCHANGE) == 0) {
        // Installed only once the exchange is on the disk; a power cut could take it back, so
        // otherwise it is undone and the old app stays in use.
        int error = files::syncFolder(root_.parent_path());
        if (error == 0 && replacement.parent_path() != root_.parent_path()) error = files::syncFolder(replacement.parent_path());
        if (error != 0) {
            (void)::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, root_.c_str(), RENAME_EXCHANGE);
            (void)files::syncFolder(root_.parent_path());
            say(why, "cannot make the new app last: " + errnoText(error));
            return false;
        }
        std::error_code ignored;
        std::filesystem::remove_all(replacement, ignored);
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        say(why, "cannot swap the app: " + errnoText(errno));
        return false;
    }
    // A file system without exchange: move the old tree aside, then the new one in, and back on failure.
    const auto aside = replacement.parent_path() / "previous";
    if (::rename(root_.c_str(), aside.c_str()) != 0) {
        say(why, "cannot move the app aside: " + errnoText(errno));
        return false;
    }
    if (::rename(replacement.c_str(), root_.c_str()) != 0) {
        const int code = errno;
        ::rename(aside.c_str(), root_.c_str());
        say(why, "cannot move the new app in: " + errnoText(code));
        return false;
    }
    if (const int error = files::syncFolder(root_.parent_path()); error != 0) {
        (void)::rename(root_.c_str(), replacement.c_str());
        (void)::rename(aside.c_str(), root_.c_str());
        (void)files::syncFolder(root_.parent_path());
        say(why, "cannot make the new app last: " + errnoText(error));
        return false;
    }
    std::error_code ignored;
    std::filesystem::remove_all(aside, ignored);
    return true;
}

bool AppTree::relaunch(const std::vector<std::string>& arguments, std::string* why) const {
    const std::string path = executable().string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: the new app must outlive the one that is quitting.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int result = ::posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) {
        say(why, "cannot start the new app: " + errnoText(result));
        return false;
    }
    return true;
}

}  // namespace tandril
