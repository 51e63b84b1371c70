#include "mirror/MirrorProcessWatch.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tandril::mirror {

namespace {

sigset_t watchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// The default effect of a signal nobody handles: unblock it in this thread and raise it again.
void defaultEffect(int signal) {
    ::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    ::raise(signal);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
}

}  // namespace

MirrorProcessWatch::MirrorProcessWatch(Queue& queue) : queue_(queue) {
    const sigset_t set = watchedSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signals_ = net::Fd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signals_) throw std::system_error(errno, std::generic_category(), "signalfd");
    thread_ = std::thread([this] { run(); });
}

MirrorProcessWatch::~MirrorProcessWatch() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.wake();
    thread_.join();
}

void MirrorProcessWatch::handle(int signal, std::function<void()> handler) {
    std::lock_guard guard(mutex_);
    handlers_[signal] = std::move(handler);
}

bool MirrorProcessWatch::watchParent(int pid, std::function<void()> exited) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return false;
    net::Fd pidfd(fd);
    // The parent may have gone between reading its id and opening it; we would then watch the
    // process that adopted us.
    if (::getppid() != pid) return false;
    {
        std::lock_guard guard(mutex_);
        parent_ = std::move(pidfd);
        parentExited_ = std::move(exited);
    }
    wake_.wake();
    return true;
}

void MirrorProcessWatch::run() {
    for (;;) {
        pollfd entries[3] = {{wake_.readFd(), POLLIN, 0}, {signals_.get(), POLLIN, 0}, {-1, POLLIN, 0}};
        {
            std::lock_guard guard(mutex_);
            if (stopping_) return;
            entries[2].fd = parent_.get();
        }
        if (::poll(entries, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (entries[0].revents) wake_.drain();
        if (entries[1].revents & POLLIN) {
            signalfd_siginfo info{};
            while (::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                const int signal = static_cast<int>(info.ssi_signo);
                std::function<void()> handler;
                {
                    std::lock_guard guard(mutex_);
                    if (auto found = handlers_.find(signal); found != handlers_.end()) handler = found->second;
                }
                if (handler) queue_.async(handler);
                else defaultEffect(signal);
            }
        }
        if (entries[2].fd >= 0 && entries[2].revents) {
            std::function<void()> exited;
            {
                std::lock_guard guard(mutex_);
                exited = std::move(parentExited_);
                parent_.reset();
            }
            if (exited) queue_.async(exited);
        }
    }
}

}  // namespace tandril::mirror
