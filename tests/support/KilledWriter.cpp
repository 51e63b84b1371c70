#include "support/KilledWriter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace tandril::test {

int killWritersMidWrite(int kills, double seconds, const std::function<void()>& writeOnce) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int made = 0;
    for (int kill = 0; kill < kills && std::chrono::steady_clock::now() < until; ++kill) {
        int passes[2];
        if (::pipe2(passes, O_CLOEXEC) != 0) break;
        const pid_t child = ::fork();
        if (child < 0) {
            ::close(passes[0]);
            ::close(passes[1]);
            break;
        }
        if (child == 0) {
            ::close(passes[0]);
            const char byte = 1;
            for (;;) {
                writeOnce();
                if (::write(passes[1], &byte, 1) != 1) ::_exit(0);
            }
        }
        ::close(passes[1]);
        // Wait for the child's reports, bounded by what is left of the time.
        for (int seen = 0; seen < 1 + kill % 7;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd wait{passes[0], POLLIN, 0};
            char byte = 0;
            if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) != 1 || ::read(passes[0], &byte, 1) != 1)
                break;
            ++seen;
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(passes[0]);
        ++made;
    }
    return made;
}

}  // namespace tandril::test
