#include "platform/common/AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = lastError();
    if (error != 0) {
        ::unlink(temporary.c_str());
        return error;
    }
    return options.syncFolder ? syncFolder(target.parent_path()) : 0;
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
