#include "platform/process/DetachedProcess.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tandril::process {

namespace {

// In the forked child, so only async-signal-safe calls: every descriptor above the standard three
// is closed by the exec, and a failed exec still reaches the parent through `report`.
void keepDescriptorsFromExec() {
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
    // A kernel without close_range: each descriptor below the limit, one at a time.
    rlimit limit{};
    const bool known = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
    const rlim_t most = known ? limit.rlim_cur : 65536;
    for (rlim_t fd = 3; fd < most; ++fd) ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
}

}  // namespace

std::string spawnDetached(const std::string& executable, const std::string& what, int* started) {
    int report[2], child[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::string("no pipe: ") + std::strerror(errno);
    if (::pipe2(child, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return std::string("no pipe: ") + std::strerror(error);
    }
    const pid_t first = ::fork();
    if (first < 0) {
        const int error = errno;
        for (const int fd : {report[0], report[1], child[0], child[1]}) ::close(fd);
        return std::string("fork failed: ") + std::strerror(error);
    }
    if (first == 0) {
        // Only async-signal-safe calls from here on.
        ::setsid();
        const pid_t second = ::fork();
        if (second != 0) {
            // The program's pid, for the caller that may have to end it again.
            if (second > 0) {
                [[maybe_unused]] const auto told = ::write(child[1], &second, sizeof second);
            }
            ::_exit(second < 0 ? 1 : 0);
        }
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (null > 2) ::close(null);
        }
        keepDescriptorsFromExec();
        // The app ignores SIGPIPE and blocks signals on some threads; the program starts clean.
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        char* const argv[] = {const_cast<char*>(executable.c_str()), nullptr};
        ::execv(executable.c_str(), argv);
        const int error = errno;
        [[maybe_unused]] const auto written = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    ::close(child[1]);
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t program = 0;
    ssize_t told;
    do {
        told = ::read(child[0], &program, sizeof program);
    } while (told < 0 && errno == EINTR);
    ::close(child[0]);
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    std::string failed = what;
    failed += " could not be started";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return failed;
    if (got == sizeof error) {
        failed += ": ";
        failed += std::strerror(error);
        return failed;
    }
    if (started && told == sizeof program) *started = program;
    return {};
}

}  // namespace tandril::process
