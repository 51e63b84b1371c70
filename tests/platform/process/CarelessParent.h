#pragma once
// What a careless parent hands on to the children it starts, for the object's life: a pipe without
// close-on-exec, SIGPIPE ignored, SIGUSR1 blocked on this thread.
#include <signal.h>
#include <unistd.h>

#include <stdexcept>

namespace tandril::process {

class CarelessParent {
public:
    CarelessParent() {
        if (::pipe(leaky_) != 0) throw std::runtime_error("no pipe");
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &savedPipe_);
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &usr1, &savedMask_);
    }
    ~CarelessParent() {
        pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
        ::sigaction(SIGPIPE, &savedPipe_, nullptr);
        ::close(leaky_[0]);
        ::close(leaky_[1]);
    }
    CarelessParent(const CarelessParent&) = delete;
    CarelessParent& operator=(const CarelessParent&) = delete;

private:
    int leaky_[2] = {-1, -1};
    struct sigaction savedPipe_ {};
    sigset_t savedMask_{};
};

}  // namespace tandril::process
