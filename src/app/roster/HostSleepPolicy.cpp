#include "app/roster/HostSleepPolicy.h"

namespace tandril {

bool HostSleepPolicy::willSleep() {
    if (sleeping) return false;
    sleeping = true;
    generation = Uuid::random();
    return true;
}

std::optional<Uuid> HostSleepPolicy::didWake() {
    if (!sleeping) return std::nullopt;
    sleeping = false;
    generation = Uuid::random();
    return generation;
}

bool HostSleepPolicy::screensDidSleep() {
    if (displaySleeping) return false;
    displaySleeping = true;
    return true;
}

bool HostSleepPolicy::screensDidWake() {
    if (!displaySleeping) return false;
    displaySleeping = false;
    return true;
}

}  // namespace tandril
