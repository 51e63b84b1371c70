#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tandril::test {

// While it lives, the process can make no new descriptor: the soft descriptor limit is lowered to
// the lowest free number, so every number below it is taken and a new one fails with EMFILE until
// one of them is closed. The limit is put back on destruction. Whatever must be open for the test
// (connections included) is opened before it is made, and nothing is checked while it lives: the
// sanitizers and a failure's report need descriptors of their own.
class DescriptorsSpent {
public:
    DescriptorsSpent() {
        ok_ = ::getrlimit(RLIMIT_NOFILE, &was_) == 0;
        const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (!ok_ || lowest < 0) {
            ok_ = false;
            return;
        }
        ::close(lowest);
        rlimit lowered = was_;
        lowered.rlim_cur = static_cast<rlim_t>(lowest);
        ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorsSpent() {
        if (ok_) (void)::setrlimit(RLIMIT_NOFILE, &was_);
    }
    DescriptorsSpent(const DescriptorsSpent&) = delete;
    DescriptorsSpent& operator=(const DescriptorsSpent&) = delete;

    bool ok() const { return ok_; }

private:
    rlimit was_{};
    bool ok_ = false;
};

}  // namespace tandril::test
