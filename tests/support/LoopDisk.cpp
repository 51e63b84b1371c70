#include "support/LoopDisk.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/common/AtomicFile.h"
#include "platform/common/Fd.h"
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

// A file of `bytes` whose every block is taken on the machine's disk now, so that the loop disk
// never meets a full disk beneath it (the machine's disk filling would fail its writes as a broken
// disk does). Empty when it worked, else why not.
std::string preallocated(const std::filesystem::path& file, std::size_t bytes) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::string("cannot make ") + file.string() + ": " + std::strerror(errno);
    const int error = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes));
    ::close(fd);
    if (error != 0) return "no room for " + std::to_string(bytes >> 20) + " MB at " + file.string() + ": " + std::strerror(error);
    return {};
}

// Copies every byte of `from` over `to`, a file of the same size whose blocks are already taken
// (written in place, never truncated, so no block is given back). Empty when it worked, else why not.
std::string copyOver(const std::filesystem::path& from, const std::filesystem::path& to) {
    const Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    const Fd out(::open(to.c_str(), O_WRONLY | O_CLOEXEC));
    if (!in || !out) return std::string("cannot open the disk images: ") + std::strerror(errno);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::string("cannot read the disk image: ") + std::strerror(errno);
        if (n == 0) return {};
        if (!files::writeAll(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n))))
            return std::string("cannot copy the disk image: ") + std::strerror(errno);
    }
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
    // The disk is mounted in a mount namespace of this thread's own, which the writers it forks
    // inherit, and nothing mounted in it reaches the machine's: a private namespace another
    // program opens meanwhile (as tests that run in a network of their own do) would hold a copy
    // of the mount, and with it the device and the image that later cuts write again.
    original_ = Fd(::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC));
    if (!original_ || ::unshare(CLONE_NEWNS) != 0) {
        whyNot_ = std::string("cannot open a mount namespace of the disk's own: ") + std::strerror(errno);
        original_.reset();
        return;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        whyNot_ = std::string("cannot keep the disk's mounts to itself: ") + std::strerror(errno);
        return;
    }
    const auto images = makeTempFolder("tandril-loop-disk");
    image_ = images / "disk.img";
    spare_ = images / "cut.img";
    for (const auto& file : {image_, spare_}) {
        if (auto why = preallocated(file, bytes); !why.empty()) {
            whyNot_ = std::move(why);
            return;
        }
    }
    // Without discarding, which on an image file gives its blocks back to the machine's disk.
    if (!run({"mkfs.ext4", "-q", "-F", "-E", "nodiscard", image_.string()})) {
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
    // Back to the namespace the thread had; the disk's own goes with its last process.
    if (original_) (void)::setns(original_.get(), CLONE_NEWNS);
    std::error_code ignored;
    if (!image_.empty()) std::filesystem::remove_all(image_.parent_path(), ignored);
}

bool LoopDisk::cut() {
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    __u32 flags = FS_GOING_FLAGS_NOLOGFLUSH;
    const bool done = ::ioctl(fd, FS_IOC_SHUTDOWN, &flags) == 0;
    ::close(fd);
    if (!done) {
        whyNot_ = std::string("the file system refused to shut down: ") + std::strerror(errno);
        return false;
    }
    // What the image holds now is what a start after the power cut finds. The shut-down file
    // system still has blocks in memory, in the device's cache, which a later mount of the same
    // device could read back and which its last close writes out; none of that may count, so the
    // next mount is of a copy taken at this moment, on a device of its own.
    if (auto why = copyOver(image_, spare_); !why.empty()) {
        whyNot_ = std::move(why);
        return false;
    }
    cutPending_ = true;
    return true;
}

bool LoopDisk::remount() {
    if (mounted_ && ::umount(folder_.c_str()) != 0 && ::umount2(folder_.c_str(), MNT_DETACH) != 0) {
        whyNot_ = std::string("cannot unmount the disk: ") + std::strerror(errno);
        return false;
    }
    mounted_ = false;
    if (cutPending_) {
        cutPending_ = false;
        if (!device_.empty()) (void)run({"losetup", "-d", device_});
        device_.clear();
        std::swap(image_, spare_);
        if (!run({"losetup", "-f", "--show", image_.string()}, &device_) || device_.empty()) {
            device_.clear();
            whyNot_ = "losetup found no free loop device";
            return false;
        }
    }
    if (::mount(device_.c_str(), folder_.c_str(), "ext4", MS_NOSUID | MS_NODEV, nullptr) != 0) {
        whyNot_ = "cannot mount " + device_ + " again: " + std::strerror(errno);
        return false;
    }
    mounted_ = true;
    return true;
}

}  // namespace tandril::test
