#include "support/SmallDisk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace tandril::test {
namespace {
constexpr const char* fillerName = ".filler";
}

SmallDisk::SmallDisk(std::filesystem::path folder, std::size_t bytes) : folder_(std::move(folder)) {
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        whyNot_ = std::string("cannot mount a small tmpfs on ") + folder_.string() + ": " + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallDisk::~SmallDisk() {
    if (mounted_) (void)::umount2(folder_.c_str(), MNT_DETACH);
}

bool SmallDisk::fill() {
    const auto filler = folder_ / fillerName;
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return errno == ENOSPC;
    const std::vector<char> block(4096, 'x');
    bool full = false;
    // Whole blocks first, then single bytes for what is left of the last one.
    for (const std::size_t size : {block.size(), std::size_t(1)}) {
        for (;;) {
            const auto written = ::write(fd, block.data(), size);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                full = full || errno == ENOSPC;
                break;
            }
        }
    }
    ::close(fd);
    return full;
}

bool SmallDisk::fillLeavingRoomFor(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !fill()) return false;
    // tmpfs gives space in pages: hand back as many whole pages as the file takes.
    const auto page = static_cast<std::uintmax_t>(::sysconf(_SC_PAGESIZE));
    const auto room = (static_cast<std::uintmax_t>(info.st_size) + page - 1) / page * page;
    std::error_code error;
    const auto filler = folder_ / fillerName;
    const auto size = std::filesystem::file_size(filler, error);
    if (error || size < room) return false;
    std::filesystem::resize_file(filler, size - room, error);
    struct statvfs disk {};
    return !error && ::statvfs(folder_.c_str(), &disk) == 0 &&
           static_cast<std::uintmax_t>(disk.f_bavail) * disk.f_frsize < room + page;
}

void SmallDisk::free() {
    std::error_code ignored;
    std::filesystem::remove(folder_ / fillerName, ignored);
}

}  // namespace tandril::test
