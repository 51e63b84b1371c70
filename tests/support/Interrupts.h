#pragma once
// A signal the app handles (a real-time thread's overrun, a request to quit) interrupts whatever
// blocking wait a thread is in: these deliver one to every thread of the process, so that a wait
// that does not start again when interrupted shows.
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

}  // namespace tandril::test
