// A test that runs far longer than any should is reported before ctest's time-out ends it without a
// word: its name, how long it has run, and the stack of every thread of the test program, read by
// gdb where it is installed. ctest ends a test at 300 s; the report comes after 240 s of one test
// (TANDRIL_HANG_REPORT_SECONDS sets another bound, 0 none). The test itself goes on, and fails or
// passes as it would have.
//
// No thread is added to the test program (some tests need to be its only thread): a POSIX timer
// raises a signal of its own, and the handler, which may run at any point of the test, writes with
// write(2) and starts gdb with fork and exec only.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int limitSeconds() {
    const char* text = std::getenv("TANDRIL_HANG_REPORT_SECONDS");
    if (!text || !*text) return 240;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return *end || value < 0 || value > 86400 ? 240 : int(value);
}

// Filled before the timer is armed, read by the handler.
char testName[512];
char pidText[24];
char executable[40];  // /proc/PID/exe: the program even when a rebuild has replaced its file
char heading[700];
int limit = 0;

void say(const char* text) {
    for (std::size_t left = std::strlen(text); left > 0;) {
        const ssize_t wrote = ::write(STDERR_FILENO, text, left);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        text += wrote;
        left -= std::size_t(wrote);
    }
}

void onHang(int) {
    const int saved = errno;
    say(heading);
    // Where the kernel restricts tracing to a process's parent, this process lets its child read it.
    (void)::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        const char* arguments[] = {"gdb", "-nx", "-batch", executable, "-p", pidText, "-ex", "set pagination off",
                                   "-ex", "thread apply all bt 40", nullptr};
        ::execvp("gdb", const_cast<char* const*>(arguments));
        say("test: no gdb to read the threads' stacks with\n");
        ::_exit(127);
    }
    if (child > 0)
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    say("test: end of the report; the test goes on\n");
    errno = saved;
}

class HangReport final : public testing::EmptyTestEventListener {
public:
    HangReport() {
        limit = limitSeconds();
        if (limit == 0) return;
        std::snprintf(pidText, sizeof pidText, "%d", int(::getpid()));
        std::snprintf(executable, sizeof executable, "/proc/%d/exe", int(::getpid()));
        struct sigaction action {};
        action.sa_handler = onHang;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        if (::sigaction(signalNumber(), &action, nullptr) != 0) return;
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = signalNumber();
        armed_ = ::timer_create(CLOCK_MONOTONIC, &event, &timer_) == 0;
    }

    void OnTestStart(const testing::TestInfo& test) override {
        if (!armed_) return;
        std::snprintf(testName, sizeof testName, "%s.%s", test.test_suite_name(), test.name());
        std::snprintf(heading, sizeof heading, "\ntest: %s has run %d s; the stacks of its program's threads:\n",
                      testName, limit);
        set(limit);
    }
    void OnTestEnd(const testing::TestInfo&) override {
        if (armed_) set(0);
    }

private:
    static int signalNumber() { return SIGRTMAX - 2; }
    void set(int seconds) {
        itimerspec when{};
        when.it_value.tv_sec = seconds;
        (void)::timer_settime(timer_, 0, &when, nullptr);
    }

    timer_t timer_{};
    bool armed_ = false;
};

// Every test program links this file; the listener is in place before any test starts.
[[maybe_unused]] const bool installed = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new HangReport);
    return true;
}();

}  // namespace
