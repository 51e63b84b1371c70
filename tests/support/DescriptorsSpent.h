#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace tandril::test {

// While it lives, the process can make no new descriptor: every free number below the highest
// open one is filled with /dev/null, and the soft descriptor limit is lowered to the number past
// them, so a new descriptor fails with EMFILE until one of the process's own is closed, whichever
// number that is (a limit at the lowest free number alone would leave a descriptor closed above a
// gap unusable). The fillers are closed and the limit put back on destruction. Whatever must be open
// for the test (connections included) is opened before it is made, and nothing is checked while it
// lives: the sanitizers and a failure's report need descriptors of their own.
class DescriptorsSpent {
public:
    DescriptorsSpent() {
        ok_ = ::getrlimit(RLIMIT_NOFILE, &was_) == 0;
        if (!ok_) return;
        const int highest = highestOpen();
        int next = -1;
        for (;;) {
            next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (next < 0 || next > highest) break;
            fillers_.push_back(next);
        }
        if (next < 0) {
            ok_ = false;
            return;
        }
        ::close(next);
        rlimit lowered = was_;
        lowered.rlim_cur = static_cast<rlim_t>(next);
        ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorsSpent() {
        if (ok_) (void)::setrlimit(RLIMIT_NOFILE, &was_);
        for (const int fd : fillers_) ::close(fd);
    }
    DescriptorsSpent(const DescriptorsSpent&) = delete;
    DescriptorsSpent& operator=(const DescriptorsSpent&) = delete;

    bool ok() const { return ok_; }

private:
    static int highestOpen() {
        int highest = -1;
        DIR* dir = ::opendir("/proc/self/fd");
        if (!dir) return highest;
        const int own = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            const int fd = std::atoi(entry->d_name);
            if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9' && fd != own) highest = std::max(highest, fd);
        }
        ::closedir(dir);
        return highest;
    }

    rlimit was_{};
    bool ok_ = false;
    std::vector<int> fillers_;
};

}  // namespace tandril::test
