#include "platform/paths/Paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/common/Fd.h"

namespace tandril::paths {

namespace fs = std::filesystem;

namespace {

// The XDG rules: a variable counts only when set to an absolute path.
std::optional<fs::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

// The whole of a small file, read through a close-on-exec descriptor (a stream would hold one
// that every child started meanwhile inherits).
std::optional<std::string> readSmallFile(const fs::path& file) {
    static constexpr std::size_t limit = 64 * 1024;
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::nullopt;
    // A pipe or a device in the file's place is never waited on.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > limit) return std::nullopt;
    }
}

std::optional<fs::path> downloadsFromUserDirs(const fs::path& file) {
    const auto content = readSmallFile(file);
    if (!content) return std::nullopt;
    std::istringstream in(*content);
    const std::string key = "XDG_DOWNLOAD_DIR=";
    for (std::string line; std::getline(in, line);) {
        auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        // The file's format allows only "$HOME/..." or an absolute path.
        if (value == "$HOME") return home();
        if (value.rfind("$HOME/", 0) == 0) return home() / value.substr(6);
        if (!value.empty() && value[0] == '/') return fs::path(value);
    }
    return std::nullopt;
}

[[noreturn]] void refuse(const fs::path& path, const std::string& why, int error) {
    throw fs::filesystem_error("private temporary folder " + why, path, std::error_code(error, std::generic_category()));
}

bool usableRuntimeDirectory(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & 0077) == 0 && ::access(path.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

fs::path home() {
    const char* value = std::getenv("HOME");
    if (value && value[0] == '/') return fs::path(value);
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir &&
        result->pw_dir[0] == '/') {
        return fs::path(result->pw_dir);
    }
    return fs::path("/");
}

fs::path configHome() { return absoluteVariable("XDG_CONFIG_HOME").value_or(home() / ".config"); }

fs::path applicationSupport() { return absoluteVariable("XDG_DATA_HOME").value_or(home() / ".local" / "share"); }

fs::path logs() { return absoluteVariable("XDG_STATE_HOME").value_or(home() / ".local" / "state"); }

fs::path downloads() {
    if (auto fromEnvironment = absoluteVariable("XDG_DOWNLOAD_DIR")) return *fromEnvironment;
    if (auto fromFile = downloadsFromUserDirs(configHome() / "user-dirs.dirs")) return *fromFile;
    return home() / "Downloads";
}

fs::path temporaryDirectory() {
    fs::path folder;
    auto runtime = absoluteVariable("XDG_RUNTIME_DIR");
    if (runtime && usableRuntimeDirectory(*runtime)) {
        folder = *runtime / "tandril";
    } else {
        fs::path base = absoluteVariable("TMPDIR").value_or(fs::path("/tmp"));
        folder = base / ("tandril-" + std::to_string(::geteuid()));
    }

    bool created = ::mkdir(folder.c_str(), 0700) == 0;
    if (!created && errno != EEXIST) refuse(folder, "cannot be created", errno);

    // Opened without following a link, and checked through the descriptor, so what is checked is
    // what was opened.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        if (error == ELOOP || error == ENOTDIR) refuse(folder, "is not a folder", ENOTDIR);
        refuse(folder, "cannot be opened", error);
    }
    struct stat info {};
    int statResult = ::fstat(fd, &info);
    int statError = errno;
    if (statResult != 0) {
        ::close(fd);
        refuse(folder, "cannot be examined", statError);
    }
    if (info.st_uid != ::geteuid()) {
        ::close(fd);
        refuse(folder, "belongs to another user", EPERM);
    }
    // The umask may have narrowed what mkdir asked for; a folder made here is set to exactly 0700.
    if (created && (info.st_mode & 07777) != 0700) {
        if (::fchmod(fd, 0700) != 0) {
            int error = errno;
            ::close(fd);
            refuse(folder, "cannot be made private", error);
        }
        info.st_mode = (info.st_mode & ~07777u) | 0700;
    }
    ::close(fd);
    if ((info.st_mode & 0077) != 0) refuse(folder, "is open to other users", EPERM);
    return folder;
}

}  // namespace tandril::paths
