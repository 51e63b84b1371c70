#include "app/files/LocalFileSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/files/FileWire.h"

namespace tandril {

LocalFileSource::LocalFileSource(const std::filesystem::path& approvedFile) {
    const int fd = ::open(approvedFile.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw FileTransferFailure(4, "Selected source unavailable");
    fd_ = net::Fd(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        fd_.reset();
        throw FileTransferFailure(4, "Source must be a regular file");
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
}

Bytes LocalFileSource::read(std::size_t maxBytes) {
    std::lock_guard guard(readLock_);
    if (maxBytes < 1 || maxBytes > FileWire::maxChunk) throw FileTransferFailure();
    Bytes out(maxBytes);
    ssize_t n;
    do {
        n = ::read(fd_.get(), out.data(), maxBytes);
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw FileTransferFailure(4, "Source read failed");
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace tandril
