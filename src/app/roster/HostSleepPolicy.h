#pragma once
#include <optional>

#include "platform/crypto/Uuid.h"

namespace tandril {

// Whether the Mac and its displays sleep, and the generation of the current waking period: work
// that must not outlive a sleep captures the generation and asks `accepts` before it goes on.
// Each mutator reports whether the state changed, so a repeated notification acts once.
struct HostSleepPolicy {
    bool sleeping = false;
    bool displaySleeping = false;
    Uuid generation = Uuid::random();

    bool willSleep();
    // The new generation, or none when the Mac was not marked asleep.
    std::optional<Uuid> didWake();
    bool screensDidSleep();
    bool screensDidWake();
    bool accepts(const Uuid& candidate) const { return !sleeping && candidate == generation; }

    bool operator==(const HostSleepPolicy&) const = default;
};

}  // namespace tandril
