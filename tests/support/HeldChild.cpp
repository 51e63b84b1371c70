#include "support/HeldChild.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tandril::test {

HeldChild::HeldChild(const std::function<bool()>& setUp) {
    int ready[2], hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(hold, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    child_ = ::fork();
    if (child_ == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        char byte = setUp() ? 1 : 0;
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(hold[0], &byte, 1);  // returns when the parent releases or ends
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    release_ = hold[1];
    char byte = 0;
    ready_ = child_ > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 1;
    ::close(ready[0]);
}

HeldChild::~HeldChild() { release(); }

void HeldChild::release() {
    if (release_ >= 0) {
        ::close(release_);
        release_ = -1;
    }
    if (child_ > 0) {
        ::waitpid(child_, nullptr, 0);
        child_ = -1;
    }
}

}  // namespace tandril::test
