#pragma once
#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/common/AtomicFile.h"

namespace tandril::test {

// User and system time this process has spent so far, in seconds.
inline double ownCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// User and system time process `pid` has spent so far, in seconds (0 once it is gone, or when it
// goes while it is read).
inline double processCpuSeconds(pid_t pid) {
    const std::string text = files::readSmallFile("/proc/" + std::to_string(pid) + "/stat", 4096).value_or("");
    // The command's name may hold anything, spaces and parentheses too: the fields after its last
    // ')' start with the state, field 3; utime and stime are fields 14 and 15.
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size()) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The ids of this process's threads now.
inline std::set<int> ownThreadIds() {
    std::set<int> ids;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks))
            if (entry->d_name[0] != '.') ids.insert(std::stoi(entry->d_name));
        ::closedir(tasks);
    }
    return ids;
}

// The threads `start` makes in this process (those that were not there before): a server's, whose
// processor time and sleeps show whether its loop rests.
inline std::set<int> threadsMadeBy(const std::function<void()>& start) {
    const std::set<int> before = ownThreadIds();
    start();
    std::set<int> made;
    for (const int id : ownThreadIds())
        if (!before.count(id)) made.insert(id);
    return made;
}

// The time threads `ids` of this process have run so far, in seconds (the scheduler's count, in
// nanoseconds; a thread gone counts nothing).
inline double threadsCpuSeconds(const std::set<int>& ids) {
    double total = 0;
    for (const int id : ids) {
        std::ifstream in("/proc/self/task/" + std::to_string(id) + "/schedstat");
        double ns = 0;
        if (in >> ns) total += ns / 1e9;
    }
    return total;
}

// The system call thread `id` of this process sits in now, with its first `count` arguments; none
// while it runs or once it is gone.
struct ThreadCall {
    long number = -1;
    std::vector<std::uint64_t> arguments;
};
inline std::optional<ThreadCall> threadCall(int id, int count) {
    std::ifstream in("/proc/self/task/" + std::to_string(id) + "/syscall");
    ThreadCall call;
    if (!(in >> call.number)) return std::nullopt;
    // The call's arguments follow its number, in hex.
    std::string argument;
    for (int i = 0; i < count; ++i) {
        if (!(in >> argument)) return std::nullopt;
        call.arguments.push_back(std::stoull(argument, nullptr, 16));
    }
    return call;
}

// The time limit, in milliseconds, thread `id` of this process sleeps in epoll_wait with now (-1:
// none); none while it runs or sits in another call.
inline std::optional<int> epollWaitTimeout(int id) {
    // The poller, the events, their count, the time limit.
    const auto call = threadCall(id, 4);
    if (!call || (call->number != SYS_epoll_wait && call->number != SYS_epoll_pwait)) return std::nullopt;
    return static_cast<int>(static_cast<std::uint32_t>(call->arguments[3]));
}

}  // namespace tandril::test
