#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/roster/HostSleepPolicy.h"
#include "app/roster/MainDisplay.h"
#include "platform/observable/Published.h"
#include "platform/sleep/DisplaySleepWatch.h"
#include "platform/sleep/SessionLockWatch.h"
#include "platform/sleep/SleepWatch.h"

namespace tandril {

// What the sleep and wake area keeps: whether this computer and its screens sleep (with the
// waking period's generation), the watches it follows (and the session lock), the main display's source and the display
// density last sent to each device.
struct SleepWakeState {
    Published<HostSleepPolicy> sleepPolicy;
    std::unique_ptr<SleepWatch> sleepWatch;
    std::unique_ptr<DisplaySleepWatch> displaySleepWatch;
    // The login session's lock; `lockKnown` false while a given watch starts, and for good when it
    // could not.
    std::unique_ptr<SessionLockWatch> lockWatch;
    bool lockKnown = true;
    std::map<std::string, double> sentMacPointsPerInch;
    // The main display as the screen list reports it; none where no screen list exists.
    std::function<std::optional<MainDisplay>()> mainDisplay;
};

}  // namespace tandril
