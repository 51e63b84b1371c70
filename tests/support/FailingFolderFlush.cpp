#include "support/FailingFolderFlush.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<bool> active{false};
std::atomic<int> passesLeft{0};
std::atomic<int> failures{0};

}  // namespace

extern "C" int fsync(int fd) {
    if (active.load()) {
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && passesLeft.fetch_sub(1) <= 0) {
            failures.fetch_add(1);
            errno = EIO;
            return -1;
        }
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace tandril::test {

FailingFolderFlush::FailingFolderFlush(int passing) {
    passesLeft = passing;
    failures = 0;
    active = true;
}

FailingFolderFlush::~FailingFolderFlush() { active = false; }

int FailingFolderFlush::failed() const { return failures.load(); }

}  // namespace tandril::test
