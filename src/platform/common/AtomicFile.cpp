#include "platform/common/AtomicFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstdint>
#include <string>
#include <system_error>

namespace tandril::files {

namespace {

// errno after a failed call; never 0, so a failure cannot read as success.
int lastError() { return errno != 0 ? errno : EIO; }

}  // namespace

bool writeAll(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

int syncFolder(const std::filesystem::path& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid() || ::fsync(dir.get()) != 0) return lastError();
    return 0;
}

int replaceFile(const std::filesystem::path& target, const std::filesystem::path& temporary, std::string_view bytes,
                const ReplaceOptions& options) {
    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, options.mode));
    if (!fd.valid()) return lastError();
    int error = 0;
    if (options.exactMode && ::fchmod(fd.get(), options.mode) != 0) error = lastError();
    if (error == 0 && !writeAll(fd.get(), bytes)) error = lastError();
    if (error == 0 && ::fsync(fd.get()) != 0) error = lastError();
    if (::close(fd.release()) != 0 && error == 0) error = lastError();
    if (error == 0) {
        if (!options.syncFolder) {
            if (::rename(temporary.c_str(), target.c_str()) != 0) error = lastError();
        } else {
            Fd folder(::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!folder.valid()) error = lastError();
            else error = publishFileAt(folder.get(), temporary.filename().string(), target.filename().string(), true, false);
        }
    }
    if (error != 0) ::unlink(temporary.c_str());
    return error;
}

namespace {

constexpr std::string_view temporaryMark = ".tmp-";
constexpr std::size_t temporaryDigits = 16;

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string randomHexDigits(std::size_t count) {
    std::string random((count + 1) / 2, '\0');
    std::size_t filled = 0;
    while (filled < random.size()) {
        const ssize_t n = ::getrandom(random.data() + filled, random.size() - filled, 0);
        if (n > 0) filled += static_cast<std::size_t>(n);
        else if (errno != EINTR) break;  // the exclusive create still refuses a name in use
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(random.size() * 2);
    for (const char c : random) {
        const auto byte = static_cast<unsigned char>(c);
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0f]);
    }
    hex.resize(count);
    return hex;
}

std::filesystem::path temporaryBeside(const std::filesystem::path& target) {
    return target.parent_path() / (target.filename().string() + std::string(temporaryMark) + randomHexDigits(temporaryDigits));
}

int replaceFile(const std::filesystem::path& target, std::string_view bytes, const ReplaceOptions& options) {
    return replaceFile(target, temporaryBeside(target), bytes, options);
}

bool isTemporaryName(std::string_view name, std::string_view target) {
    const std::size_t tail = temporaryMark.size() + temporaryDigits;
    if (name.size() < tail) return false;
    const std::string_view stem = name.substr(0, name.size() - tail);
    if (!target.empty() && stem != target) return false;
    if (name.substr(stem.size(), temporaryMark.size()) != temporaryMark) return false;
    for (const char c : name.substr(stem.size() + temporaryMark.size())) {
        if (!isHexDigit(c)) return false;
    }
    return true;
}

std::size_t sweepTemporaries(const std::filesystem::path& folder, std::string_view target) {
    std::size_t removed = 0;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return 0;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!isTemporaryName(name, target)) continue;
        if (::unlink(entry.path().c_str()) == 0) ++removed;
    }
    if (removed > 0) (void)syncFolder(folder);
    return removed;
}

int publishFileAt(int folder, const std::string& temporary, const std::string& target, bool replace, bool flushData) {
    if (flushData) {
        Fd fd(::openat(folder, temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd.valid() || ::fsync(fd.get()) != 0) return lastError();
    }
    // A second name for the file being replaced, so a rename whose flush fails can be undone.
    std::string kept;
    if (replace) {
        kept = temporaryBeside(target).string();
        if (::linkat(folder, target.c_str(), folder, kept.c_str(), 0) != 0) kept.clear();
    }
    const int renamed = replace ? ::renameat(folder, temporary.c_str(), folder, target.c_str())
                                : ::renameat2(folder, temporary.c_str(), folder, target.c_str(), RENAME_NOREPLACE);
    if (renamed != 0) {
        const int error = lastError();
        if (!kept.empty()) (void)::unlinkat(folder, kept.c_str(), 0);
        return error;
    }
    if (::fsync(folder) == 0) {
        if (!kept.empty()) (void)::unlinkat(folder, kept.c_str(), 0);  // a leftover is a swept temporary
        return 0;
    }
    // Whether the new name would survive a power loss is unknown, so it is not reported as done:
    // the new file goes back to its temporary name and the old one, if any, to the target's.
    const int error = lastError();
    (void)::renameat(folder, target.c_str(), folder, temporary.c_str());
    if (!kept.empty()) (void)::renameat(folder, kept.c_str(), folder, target.c_str());
    (void)::fsync(folder);
    return error;
}

int publishFile(const std::filesystem::path& temporary, const std::filesystem::path& target, bool replace) {
    if (temporary.parent_path() != target.parent_path()) return EXDEV;
    Fd folder(::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return lastError();
    return publishFileAt(folder.get(), temporary.filename().string(), target.filename().string(), replace);
}

int removeFile(const std::filesystem::path& file) {
    const auto parent = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    Fd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return lastError();
    const std::string name = file.filename().string();
    const std::string kept = temporaryBeside(file).filename().string();
    if (::linkat(folder.get(), name.c_str(), folder.get(), kept.c_str(), 0) != 0) {
        if (errno == ENOENT) return 0;
        return lastError();
    }
    if (::unlinkat(folder.get(), name.c_str(), 0) != 0) {
        const int error = lastError();
        (void)::unlinkat(folder.get(), kept.c_str(), 0);
        return error;
    }
    if (::fsync(folder.get()) != 0) {
        const int error = lastError();
        (void)::renameat(folder.get(), kept.c_str(), folder.get(), name.c_str());
        (void)::fsync(folder.get());
        return error;
    }
    (void)::unlinkat(folder.get(), kept.c_str(), 0);
    return 0;
}

int syncTree(const std::filesystem::path& root) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator entries(root, error);
    if (error) return error.value();
    for (const auto& entry : entries) {
        // Links are not followed: what they name is not part of the tree.
        if (entry.is_symlink(error)) continue;
        const bool folder = entry.is_directory(error);
        if (!folder && !entry.is_regular_file(error)) continue;
        Fd fd(::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (folder ? O_DIRECTORY : 0)));
        if (!fd.valid() || ::fsync(fd.get()) != 0) return lastError();
    }
    return syncFolder(root);
}

namespace {
std::optional<std::filesystem::path> putAside(const std::filesystem::path& file, bool copy) {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
    for (int attempt = 1; attempt < 1000; ++attempt) {
        std::filesystem::path aside = file;
        std::string suffix = ".corrupt-";
        suffix += stamp;
        if (attempt > 1) suffix += '-' + std::to_string(attempt);
        aside += suffix;
        const int made = copy ? ::linkat(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), 0)
                              : ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
        if (made == 0) {
            // Said to be kept aside only once that is on the disk; otherwise it goes back.
            if (const int error = syncFolder(file.parent_path()); error != 0) {
                if (copy) (void)::unlinkat(AT_FDCWD, aside.c_str(), 0);
                else (void)::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE);
                errno = error;
                return std::nullopt;
            }
            return aside;
        }
        if (errno != EEXIST) return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}
}  // namespace

std::optional<std::filesystem::path> keepAside(const std::filesystem::path& file) { return putAside(file, false); }

std::optional<std::filesystem::path> keepCopyAside(const std::filesystem::path& file) { return putAside(file, true); }

std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t limit) {
    // Opened without waiting, so a pipe or a device in the file's place never holds the caller.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::nullopt;
    if (!S_ISREG(info.st_mode)) {
        errno = EINVAL;
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > limit) return std::nullopt;
    }
}

Fd openRegularFile(const std::filesystem::path& path, int flags, mode_t mode) {
    // Without O_NONBLOCK, opening a pipe for writing waits for a reader and some devices wait for
    // their line: the kind is checked on the open descriptor before anything waits on it.
    Fd fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
    if (!fd.valid()) return fd;
    int error = 0;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) error = lastError();
    else if (!S_ISREG(info.st_mode)) error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    else if (const int status = ::fcntl(fd.get(), F_GETFL); status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        error = lastError();
    if (error == 0) return fd;
    fd.reset();
    errno = error;
    return fd;
}

FileLock::FileLock(const std::filesystem::path& path)
    : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (!fd_.valid()) {
        error_ = lastError();
        return;
    }
    while (::flock(fd_.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            error_ = lastError();
            return;
        }
    }
    locked_ = true;
}

FileLock::~FileLock() {
    if (locked_) ::flock(fd_.get(), LOCK_UN);
}

}  // namespace tandril::files
