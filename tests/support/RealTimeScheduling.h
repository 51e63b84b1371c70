#pragma once
#include <sched.h>

#include <thread>

namespace tandril::test {

// Whether a thread of this process may put itself on round-robin real-time scheduling at the lowest
// level (CAP_SYS_NICE, or an RLIMIT_RTPRIO allowance): tried on a thread of its own, which ends
// with it.
inline bool threadsMayRaiseThemselves() {
    bool raised = false;
    std::thread([&] {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_RR);
        raised = sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0;
    }).join();
    return raised;
}

}  // namespace tandril::test
