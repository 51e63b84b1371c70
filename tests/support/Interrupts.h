#pragma once
// A signal the app handles (a real-time thread's overrun, a request to quit) interrupts whatever
// blocking wait a thread is in: these deliver one to every thread of the process, so that a wait
// that does not start again when interrupted shows.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace tandril::test {

// SIGUSR1 handled by doing nothing while it lives; the handling before it comes back after.
class HandledSignal {
public:
    HandledSignal() {
        struct sigaction quiet {};
        quiet.sa_handler = [](int) {};
        sigemptyset(&quiet.sa_mask);
        ::sigaction(SIGUSR1, &quiet, &before_);
    }
    ~HandledSignal() { ::sigaction(SIGUSR1, &before_, nullptr); }
    HandledSignal(const HandledSignal&) = delete;
    HandledSignal& operator=(const HandledSignal&) = delete;

private:
    struct sigaction before_ {};
};

// SIGUSR1 to each thread of the process, `rounds` times, 20 ms apart so that a thread woken by one
// round is back in its wait for the next. Needs a HandledSignal alive.
inline void interruptEveryThread(int rounds = 5) {
    for (int round = 0; round < rounds; ++round) {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
            ::syscall(SYS_tgkill, ::getpid(), std::stoi(task.path().filename().string()), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace tandril::test
