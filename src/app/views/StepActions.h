#pragma once
// What a next step does when the user clicks its cause line: only a step taken on this computer whose
// action leads somewhere here is clickable; it retries the mode, resumes a paused link, opens pairing,
// the device's settings page or one of the desktop's own settings programs.

#include "app/sessions/BridgeMode.h"
#include "platform/process/DesktopSettings.h"
#include "session-causes/NextStep.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tandril {

using process::DesktopSettingsProgram;

// What decides where a settings step leads here; `current()` reads this computer's.
struct DesktopFacts {
    std::vector<std::string> desktops;  // the names in XDG_CURRENT_DESKTOP
    bool wireless = false;              // the computer has a Wi‑Fi interface
    static DesktopFacts current();
};

// The settings page a step leads to on this desktop, or none where it has no page for it:
// - Wi‑Fi: GNOME Settings' Wi‑Fi panel (its Network panel on a computer without Wi‑Fi) under GNOME,
//   else NetworkManager's connection editor;
// - the firewall: the firewall's own settings program (firewalld's, else ufw's); GNOME has none;
// - Screen Recording and Accessibility: none. Nothing on this desktop asks for them: X11 lets every
//   program read the screen and send input, and GNOME's compositor shares the screen with Tandril
//   through its own interface without a switch in Settings.
std::optional<DesktopSettingsProgram> desktopSettingsProgram(StepAction action, const DesktopFacts& facts = DesktopFacts::current());

// The action of a cause line: the step's, when it is taken on this computer and leads somewhere here.
std::optional<StepAction> causeLineAction(const std::optional<NextStep>& step, const DesktopFacts& facts = DesktopFacts::current());

// What the menu's actions reach; each is called on the main thread.
struct StepActionTargets {
    std::function<void(BridgeMode)> retry;          // start the mode on the selected device
    std::optional<BridgeMode> selectedMode;          // a retry without a mode of its own starts this
    std::function<bool()> resumePausedLink;          // false: the device has no paused local link
    std::function<void()> showPairing;               // opens pairing and starts an invitation
    std::function<void()> showDeviceSettings;        // the settings window on the device's page
    std::function<void(const DesktopSettingsProgram&)> openSettings;  // none: the page's program is started
};

// Starts a settings page's program, left to run on its own; false (and logged) when it could not start.
bool startDesktopSettingsProgram(const DesktopSettingsProgram& page);

void performStepAction(StepAction action, std::optional<BridgeMode> mode, const StepActionTargets& targets,
                       const DesktopFacts& facts = DesktopFacts::current());

}  // namespace tandril
