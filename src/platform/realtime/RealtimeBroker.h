#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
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
    // broker absent or refusing, a level above its maximum, the limit not settable).
    std::optional<std::string> raise(pid_t thread, int priority) const;

private:
    std::shared_ptr<dbus::Connection> bus_;
    Seconds timeout_;
};

// Lowers this process's RLIMIT_RTTIME (soft and hard) to at most `microseconds`, keeping a lower
// value already set. False when the system refuses.
bool limitRealtimeRunTime(std::int64_t microseconds);

}  // namespace tandril
