#include "support/LoopDisk.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "support/TempHome.h"

#ifndef FS_IOC_SHUTDOWN
#define FS_IOC_SHUTDOWN _IOR('X', 125, __u32)
#endif
#ifndef FS_GOING_FLAGS_NOLOGFLUSH
#define FS_GOING_FLAGS_NOLOGFLUSH 0x2
#endif

namespace tandril::test {
namespace {

// Runs a program of the machine's own, its output read back; nullopt-like empty string and false
// when it did not run or ended with a failure.
bool run(const std::vector<std::string>& arguments, std::string* output = nullptr) {
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return false;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipefd[1], STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, STDERR_FILENO);
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipefd[1]);
    std::string text;
    std::array<char, 256> buffer{};
    for (ssize_t n; (n = ::read(pipefd[0], buffer.data(), buffer.size())) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(pipefd[0]);
    int status = 0;
    if (child < 0) return false;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (output) *output = text;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

LoopDisk::LoopDisk(std::filesystem::path folder, std::size_t bytes) : folder_(std::move(folder)) {
    if (::geteuid() != 0) {
        whyNot_ = "a loop device needs root";
        return;
    }
    if (::access("/dev/loop-control", F_OK) != 0) {
        whyNot_ = "this machine has no loop devices (/dev/loop-control)";
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    image_ = makeTempFolder("tandril-loop-disk") / "disk.img";
    {
        const int fd = ::open(image_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
            whyNot_ = std::string("cannot make the disk image: ") + std::strerror(errno);
            if (fd >= 0) ::close(fd);
            return;
        }
        ::close(fd);
    }
    if (!run({"mkfs.ext4", "-q", "-F", image_.string()})) {
        whyNot_ = "mkfs.ext4 did not make a file system (e2fsprogs)";
        return;
    }
    if (!run({"losetup", "-f", "--show", image_.string()}, &device_) || device_.empty()) {
        device_.clear();
        whyNot_ = "losetup found no free loop device";
        return;
    }
    if (::mount(device_.c_str(), folder_.c_str(), "ext4", MS_NOSUID | MS_NODEV, nullptr) != 0) {
        whyNot_ = "cannot mount " + device_ + " on " + folder_.string() + ": " + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

LoopDisk::~LoopDisk() {
    if (mounted_) (void)::umount2(folder_.c_str(), MNT_DETACH);
    if (!device_.empty()) (void)run({"losetup", "-d", device_});
    std::error_code ignored;
    if (!image_.empty()) std::filesystem::remove_all(image_.parent_path(), ignored);
}

bool LoopDisk::cut() {
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    __u32 flags = FS_GOING_FLAGS_NOLOGFLUSH;
    const bool done = ::ioctl(fd, FS_IOC_SHUTDOWN, &flags) == 0;
    ::close(fd);
    return done;
}

bool LoopDisk::remount() {
    if (mounted_ && ::umount(folder_.c_str()) != 0) return false;
    mounted_ = false;
    if (::mount(device_.c_str(), folder_.c_str(), "ext4", MS_NOSUID | MS_NODEV, nullptr) != 0) return false;
    mounted_ = true;
    return true;
}

}  // namespace tandril::test
