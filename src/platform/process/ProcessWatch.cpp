#include "platform/process/ProcessWatch.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace tandril::process {

namespace {

sigset_t watchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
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

ProcessWatch::ProcessWatch() {
    const sigset_t set = watchedSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signals_ = Fd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signals_) throw std::system_error(errno, std::generic_category(), "signalfd");
    wake_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_) throw std::system_error(errno, std::generic_category(), "eventfd");
    thread_ = std::thread([this] { run(); });
}

ProcessWatch::ProcessWatch(Queue& queue) : ProcessWatch() { deliverOn(queue); }

void ProcessWatch::deliverOn(Queue& queue) {
    std::lock_guard guard(mutex_);
    queue_ = &queue;
}

void ProcessWatch::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto wrote = ::write(wake_.get(), &one, sizeof one);
}

ProcessWatch::~ProcessWatch() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake();
    thread_.join();
}

void ProcessWatch::handle(int signal, std::function<void()> handler) {
    std::lock_guard guard(mutex_);
    handlers_[signal] = std::move(handler);
}

bool ProcessWatch::watchParent(int pid, std::function<void()> exited) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return false;
    Fd pidfd(fd);
    // The parent may have gone between reading its id and opening it; we would then watch the
    // process that adopted us.
    if (::getppid() != pid) return false;
    {
        std::lock_guard guard(mutex_);
        parent_ = std::move(pidfd);
        parentExited_ = std::move(exited);
    }
    wake();
    return true;
}

void ProcessWatch::run() {
    for (;;) {
        pollfd entries[3] = {{wake_.get(), POLLIN, 0}, {signals_.get(), POLLIN, 0}, {-1, POLLIN, 0}};
        {
            std::lock_guard guard(mutex_);
            if (stopping_) return;
            entries[2].fd = parent_.get();
        }
        if (::poll(entries, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (entries[0].revents) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto got = ::read(wake_.get(), &count, sizeof count);
        }
        if (entries[1].revents & POLLIN) {
            signalfd_siginfo info{};
            while (::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                const int signal = static_cast<int>(info.ssi_signo);
                std::function<void()> handler;
                Queue* queue = nullptr;
                {
                    std::lock_guard guard(mutex_);
                    if (auto found = handlers_.find(signal); found != handlers_.end()) handler = found->second;
                    queue = queue_;
                }
                if (handler && queue) queue->async(handler);
                else defaultEffect(signal);
            }
        }
        if (entries[2].fd >= 0 && entries[2].revents) {
            std::function<void()> exited;
            Queue* queue = nullptr;
            {
                std::lock_guard guard(mutex_);
                exited = std::move(parentExited_);
                parent_.reset();
                queue = queue_;
            }
            if (exited && queue) queue->async(exited);
        }
    }
}

}  // namespace tandril::process
