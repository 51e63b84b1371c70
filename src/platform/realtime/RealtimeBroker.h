#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/dispatch/Clock.h"

namespace tandril {

namespace dbus {
class Connection;
}

// The desktop's real-time broker: a system service that gives threads of unprivileged programs
// round-robin real-time scheduling, within limits of its own.
class RealtimeBroker {
public:
    static constexpr const char* service = "org.freedesktop.RealtimeKit1";
    static constexpr const char* path = "/org/freedesktop/RealtimeKit1";
    static constexpr const char* interface = "org.freedesktop.RealtimeKit1";

    struct Limits {
        std::int32_t maxRealtimePriority = 0;  // the highest level it grants
        std::int64_t rtTimeUSecMax = 0;        // the RLIMIT_RTTIME it demands of the process, at most
    };

    // `bus` is the system bus (or a test's own); `timeout` bounds each call to the broker.
    explicit RealtimeBroker(std::shared_ptr<dbus::Connection> bus, Seconds timeout = 5);
    // On the machine's system bus.
    static RealtimeBroker onSystemBus();

    // The broker's limits; nullopt when no broker answers or it reports none.
    std::optional<Limits> limits() const;

    // Gives `thread` of this process round-robin real-time scheduling at `priority`, after lowering
    // the process's RLIMIT_RTTIME to the broker's maximum. Nullopt when granted, else why not (the
    // broker absent or refusing, a level above its maximum, the limit not settable). Waits for the
    // broker: never on a thread that must not wait. The broker's limits are read at the first call.
    std::optional<std::string> raise(pid_t thread, int priority) const;

private:
    std::shared_ptr<dbus::Connection> bus_;
    Seconds timeout_;
    mutable std::optional<Limits> known_;
};

// How long any thread this program raises to real time may keep a processor without a pause: past
// half of it (the soft limit) the thread is dropped to normal scheduling (`boundRealtimeRunTime`),
// so a normal thread on its processor waits no longer; the whole (the hard limit, SIGKILL) is never
// reached. The one bound for every raised thread, whoever raises it.
constexpr std::int64_t realtimeRunTimeMicroseconds = 200000;

// Whether this build's threads may run at real-time level at all. Not under the thread checker: its
// runtime waits on its own locks by spinning (sched_yield, never a sleep), so a real-time thread that
// finds one held by a normal thread on its processor never lets that thread run, and the checker
// holds the SIGXCPU that would drop it until the spin ends; the kernel then ends the process at the
// hard limit.
#if defined(__SANITIZE_THREAD__)
constexpr bool realtimeSchedulingSurvivable = false;
#else
constexpr bool realtimeSchedulingSurvivable = true;
#endif

// Lowers this process's RLIMIT_RTTIME hard limit to at most `microseconds` and its soft limit to at
// most half the hard one, keeping lower values already set, so a thread that overruns gets SIGXCPU
// well before the SIGKILL. False when the system refuses.
bool limitRealtimeRunTime(std::int64_t microseconds);

// Makes real-time run time of this process bounded and survivable: RLIMIT_RTTIME lowered to
// `microseconds` (soft at half), and a SIGXCPU handler that drops the thread that ran past the soft
// limit to normal scheduling (and puts the soft limit back where the kernel moved it). False when
// the limit cannot be set, or real time is not survivable in this build; then no thread should be
// raised.
bool boundRealtimeRunTime(std::int64_t microseconds);
// How many threads of this process were dropped to normal scheduling for running past the bound.
int realtimeOverruns();

// The broker asked off the caller's thread: requests go out one at a time, on a thread of their
// own, over the system bus named when each was made (DBUS_SYSTEM_BUS_ADDRESS, else the machine's),
// each call bounded by `callTimeout`. Once the broker refused (or did not answer), later requests
// over the same bus are dropped unasked; `refused` hears of it once, on that thread.
class RealtimeRequests {
public:
    static constexpr Seconds callTimeout = 1;
    static RealtimeRequests& shared();
    void ask(pid_t thread, int priority, std::function<void(const std::string& why)> refused);
    // Requests made and not answered yet.
    int pending() const;
    // The threads they are for. A broker sets a thread's level before it answers, so a thread may be
    // real-time already and still listed here.
    std::set<pid_t> waiting() const;
    // Waits until every request made has been answered, for at most `seconds`; false when one is
    // still waiting then.
    bool settled(Seconds seconds) const;

    struct Impl;

private:
    RealtimeRequests();
    Impl* impl_;
};

}  // namespace tandril
