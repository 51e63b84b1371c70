#pragma once
#include <functional>
#include <optional>

#include "app/sessions/CompanionEnd.h"
#include "app/sessions/StartWatchdog.h"

namespace tandril {

// What a device session reports to the central model while it starts; the model sets both when
// it registers the session's start watchdog.
struct DeviceSessionCallbacks {
    // helperListening then startSent once the listening line was handled; authenticated on the
    // helper's authenticated line; over the cable also androidAnswered and mediaConnected.
    std::function<void(StartWatchdog::Milestone)> onMilestone;
    // Over the cable: the accessory-ready report's flag, and true while the transport awaits the
    // accessory for a session flagged at launch.
    std::function<void(bool)> onAndroidWait;
};

// Why a device session ended, as a companion end reason: its kept failure reason, else requested
// after a requested stop, helperExited when the helper exited by itself, ended otherwise.
inline CompanionEnd::Reason deviceSessionEndReason(std::optional<CompanionEnd::Reason> kept, bool stopRequested,
                                                  bool helperExitedByItself) {
    if (kept) return *kept;
    if (stopRequested) return CompanionEnd::Reason::requested;
    if (helperExitedByItself) return CompanionEnd::Reason::helperExited;
    return CompanionEnd::Reason::ended;
}

}  // namespace tandril
