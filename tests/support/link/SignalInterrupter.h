#pragma once
#include <pthread.h>
#include <signal.h>

#include <cstring>

namespace tandril::test {

// Interrupts a thread's blocking system calls: SIGUSR1 with a handler that does nothing and
// without SA_RESTART, so a poll or read under way returns EINTR. The handler stays installed for
// the rest of the process (it is harmless), the previous one is not restored.
class SignalInterrupter {
public:
    SignalInterrupter() {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(SIGUSR1, &action, nullptr);
    }
    void interrupt(pthread_t thread, int times = 3) const {
        for (int i = 0; i < times; ++i) ::pthread_kill(thread, SIGUSR1);
    }
};

}  // namespace tandril::test
