#pragma once
// A signal the app handles (a real-time thread's overrun, a request to quit) interrupts whatever
// blocking wait a thread is in: these deliver one to every thread of the process, so that a wait
// that does not start again when interrupted shows.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include "support/ProcessCpu.h"
#include "support/Wait.h"

namespace tandril::test {

// How many times the handler of HandledSignal has run, in any thread.
inline std::atomic<long>& handledSignals() {
    static std::atomic<long> count{0};
    return count;
}

// SIGUSR1 (or `signal`) handled by counting it while it lives; the handling before it comes back
// after.
class HandledSignal {
public:
    explicit HandledSignal(int signal = SIGUSR1) : signal_(signal) {
        struct sigaction counting {};
        counting.sa_handler = [](int) { handledSignals().fetch_add(1, std::memory_order_relaxed); };
        sigemptyset(&counting.sa_mask);
        ::sigaction(signal_, &counting, &before_);
    }
    ~HandledSignal() { ::sigaction(signal_, &before_, nullptr); }
    HandledSignal(const HandledSignal&) = delete;
    HandledSignal& operator=(const HandledSignal&) = delete;

private:
    int signal_;
    struct sigaction before_ {};
};

namespace interrupts_detail {

inline std::string taskFile(const std::filesystem::path& task, const char* name) {
    std::ifstream in(task / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether the thread holds `signal` blocked (it would never run the handler).
inline bool blocksSignal(const std::filesystem::path& task, int signal) {
    std::istringstream status(taskFile(task, "status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// Whether every thread but the caller is asleep in the kernel (back in a blocking wait).
inline bool othersWaiting() {
    const long self = ::syscall(SYS_gettid);
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (std::stol(task.path().filename().string()) == self) continue;
        const std::string stat = taskFile(task.path(), "stat");
        const auto end = stat.rfind(')');
        if (end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'R') return false;
    }
    return true;
}

}  // namespace interrupts_detail

// Whether thread `id` of this process sleeps in one of `calls` now.
inline bool sleepsIn(long id, std::initializer_list<long> calls) {
    const auto call = threadCall(static_cast<int>(id), 0);
    return call && std::find(calls.begin(), calls.end(), call->number) != calls.end();
}

// Waits (ten seconds at most) until thread `id` sleeps in one of `calls`, so that a signal sent
// next lands in that wait; true when it did.
inline bool awaitCall(long id, std::initializer_list<long> calls) {
    return waitUntil([&] { return sleepsIn(id, calls); }, 10);
}

// The same for any thread of the process but the caller's; the id of the one found, or 0.
inline long awaitAnyCall(std::initializer_list<long> calls) {
    long found = 0;
    const long self = ::syscall(SYS_gettid);
    waitUntil([&] {
        for (const int id : ownThreadIds())
            if (id != self && sleepsIn(id, calls)) return (found = id) != 0;
        return false;
    }, 10);
    return found;
}

// SIGUSR1 (or `signal`) to each thread of the process that takes it, `rounds` times: each round
// waits until every thread has run the handler and the others are back in their waits before the
// next. Needs a HandledSignal of that signal alive. (Each wait is bounded: a thread that ends
// meanwhile, or one that never waits, holds a round up for two seconds at most.)
inline void interruptEveryThread(int rounds = 5, int signal = SIGUSR1) {
    for (int round = 0; round < rounds; ++round) {
        const long before = handledSignals().load();
        long sent = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            if (interrupts_detail::blocksSignal(task.path(), signal)) continue;
            if (::syscall(SYS_tgkill, ::getpid(), std::stoi(task.path().filename().string()), signal) == 0) ++sent;
        }
        waitUntil([&] { return handledSignals().load() - before >= sent; }, 2);
        waitUntil(interrupts_detail::othersWaiting, 2);
    }
}

// Descriptor `fd` (standard output or error) made a pipe nobody reads yet, filled to the brim when
// `full`: a write to it waits in the kernel until the test reads. Put back when it goes.
class UnreadPipe {
public:
    UnreadPipe(int fd, bool full) : fd_(fd) {
        if (::pipe2(ends_, O_CLOEXEC) != 0) return;
        saved_ = ::dup(fd_);
        ::dup2(ends_[1], fd_);
        ok_ = saved_ >= 0;
        if (!full) return;
        // Filled through an opening of its own that does not wait, so `fd`'s own still waits.
        const int filling = ::open(("/proc/self/fd/" + std::to_string(ends_[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ok_ = ok_ && filling >= 0;
        const std::string filler(65536, 'f');
        for (ssize_t n; filling >= 0 && (n = ::write(filling, filler.data(), filler.size())) > 0;) held_ += std::size_t(n);
        if (filling >= 0) ::close(filling);
    }
    ~UnreadPipe() {
        if (saved_ >= 0) {
            ::dup2(saved_, fd_);
            ::close(saved_);
        }
        for (const int end : ends_)
            if (end >= 0) ::close(end);
    }
    UnreadPipe(const UnreadPipe&) = delete;
    UnreadPipe& operator=(const UnreadPipe&) = delete;

    bool ok() const { return ok_; }
    // What was written after the filling, read until a line feed is among it (each read waits five
    // seconds at most).
    std::string readLine() {
        std::string text;
        for (pollfd in{ends_[0], POLLIN, 0}; text.size() <= held_ || text.find('\n', held_) == std::string::npos;) {
            if (::poll(&in, 1, 5000) != 1) break;
            char buffer[65536];
            const ssize_t n = ::read(ends_[0], buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, std::size_t(n));
        }
        return text.substr(std::min(held_, text.size()));
    }

private:
    int fd_;
    int ends_[2] = {-1, -1};
    int saved_ = -1;
    bool ok_ = false;
    std::size_t held_ = 0;
};

}  // namespace tandril::test
