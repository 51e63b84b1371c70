#pragma once
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>

#include "app/sessions/ModeSession.h"
#include "app/sessions/SessionOutcome.h"
#include "platform/observable/Published.h"
#include "platform/observable/Signal.h"

namespace tandril {

// What starts a resume check: a link that came up, a cable that came or went, this computer or its
// screens waking.
enum class LinkEvent { linkUp, cableChanged, macWoke, screensWoke };

// What the session orchestration's areas share, with the hooks the app sets: the launcher of mode
// sessions, the notices the device menu shows by route, the outcomes shown per
// device and the link events. Main queue only.
struct OrchestrationState {
    std::shared_ptr<ModeSessionLauncher> launcher;
    // Cable id -> the phone it was associated with; the mode pause area reads it.
    std::map<std::string, std::string> flowUSBAssociations;
    Published<std::map<std::string, SessionOutcome>> deviceOutcomes;
    // Whether the device menu is on screen; the status panel controller sets it for its life.
    // Without one (a model with no menu) nothing is on screen, so outcomes go to notifications.
    std::function<bool()> panelVisible = [] { return false; };
    std::set<std::string> mergeStops;
    Published<std::map<std::string, std::string>> continuedNotice;
    // By route: why Duzu's sound stays on the phone; the Wi-Fi sound area (wifi-flow-sound/) and
    // the cable sound lanes write it.
    Published<std::map<std::string, std::string>> flowSoundNotice;
    // Whether a peer's manifest offers a Duzu feature (by wire name); the compatibility
    // exchange answers it. Unset: no peer offers any.
    std::function<bool(const std::string& feature, const std::string& peer)> featureSupported;
    // Link, cable and wake events, as they are announced in the process.
    Signal<LinkEvent> linkEvents;
    // The desktop's screen capture and input permissions; unset, both are granted (this desktop
    // asks for neither per app).
    std::function<bool()> screenCaptureAllowed;
    std::function<bool()> accessibilityAllowed;
    // Why this desktop cannot be shown on the device (Remote Mac), said to the device that asks;
    // none where it can.
    std::optional<std::string> remoteDesktopMissing;
};

}  // namespace tandril
