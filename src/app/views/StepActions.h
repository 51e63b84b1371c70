#pragma once
// What a next step does when the user clicks its cause line: only a step taken on this computer whose
// action leads somewhere is clickable; it retries the mode, resumes a paused link, opens pairing, the
// device's settings page or one of the desktop's settings pages.

#include "app/sessions/BridgeMode.h"
#include "session-causes/NextStep.h"

#include <functional>
#include <optional>
#include <string_view>

namespace tandril {

class UrlOpener;

// The desktop settings pages the steps lead to.
struct StepSettingsPages {
    static constexpr std::string_view wifi = "x-apple.systempreferences:com.apple.wifi-settings-extension";
    static constexpr std::string_view screenRecording = "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
    static constexpr std::string_view accessibility = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
    static constexpr std::string_view firewall = "x-apple.systempreferences:com.apple.preference.security?Firewall";
};

// The action of a cause line: the step's, when it is taken on this computer and leads somewhere.
std::optional<StepAction> causeLineAction(const std::optional<NextStep>& step);

// What the menu's actions reach; each is called on the main thread.
struct StepActionTargets {
    std::function<void(BridgeMode)> retry;          // start the mode on the selected device
    std::optional<BridgeMode> selectedMode;          // a retry without a mode of its own starts this
    std::function<bool()> resumePausedLink;          // false: the device has no paused local link
    std::function<void()> showPairing;               // opens pairing and starts an invitation
    std::function<void()> showDeviceSettings;        // the settings window on the device's page
    UrlOpener* opener = nullptr;                     // null: the process's opener
};

void performStepAction(StepAction action, std::optional<BridgeMode> mode, const StepActionTargets& targets);

}  // namespace tandril
