#include "support/RacingChild.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tandril::test {

RacingChild::RacingChild(const std::function<void()>& step, int limit) {
    int stop[2];
    int count[2];
    if (::pipe2(stop, O_CLOEXEC) != 0) return;
    if (::pipe2(count, O_CLOEXEC) != 0) {
        ::close(stop[0]);
        ::close(stop[1]);
        return;
    }
    child_ = ::fork();
    if (child_ == 0) {
        ::close(stop[1]);
        ::close(count[0]);
        int steps = 0;
        while (steps < limit) {
            pollfd told{stop[0], POLLIN, 0};
            if (::poll(&told, 1, 0) > 0) break;
            step();
            ++steps;
        }
        (void)!::write(count[1], &steps, sizeof steps);
        ::_exit(0);
    }
    ::close(stop[0]);
    ::close(count[1]);
    stop_ = stop[1];
    count_ = count[0];
    if (child_ < 0) (void)this->stop();
}

RacingChild::~RacingChild() { (void)stop(); }

bool RacingChild::finished() {
    if (child_ <= 0 || ended_) return true;
    ended_ = ::waitpid(child_, &status_, WNOHANG) == child_;
    return ended_;
}

int RacingChild::stop() {
    if (stop_ >= 0) ::close(stop_);
    stop_ = -1;
    int steps = -1;
    if (count_ >= 0) {
        if (::read(count_, &steps, sizeof steps) != sizeof steps) steps = -1;
        ::close(count_);
        count_ = -1;
    }
    if (child_ > 0 && !ended_) {
        while (::waitpid(child_, &status_, 0) < 0 && errno == EINTR) {}
    }
    child_ = -1;
    return steps;
}

}  // namespace tandril::test
