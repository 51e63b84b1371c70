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
    if (maxBytes < 1 || maxBytes > FileWire::maxChunk) throw FileTransferFailure();
    Bytes out(maxBytes);
    out.resize(read(out));
    return out;
}

std::size_t LocalFileSource::read(MutableByteView into) {
    std::lock_guard guard(readLock_);
    if (into.size() < 1 || into.size() > FileWire::maxChunk) throw FileTransferFailure();
    ssize_t n;
    do {
        n = ::read(fd_.get(), into.data(), into.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw FileTransferFailure(4, "Source read failed");
    return static_cast<std::size_t>(n);
}

}  // namespace tandril
