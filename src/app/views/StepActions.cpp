#include "app/views/StepActions.h"

#include "platform/url-opener/UrlOpener.h"

namespace tandril {

std::optional<StepAction> causeLineAction(const std::optional<NextStep>& step) {
    if (!step || step->device != StepDevice::mac || !isDestination(step->action)) return std::nullopt;
    return step->action;
}

void performStepAction(StepAction action, std::optional<BridgeMode> mode, const StepActionTargets& targets) {
    UrlOpener& opener = targets.opener ? *targets.opener : UrlOpener::shared();
    const auto open = [&](std::string_view page) { opener.open(page); };
    const auto deviceSettings = [&] {
        if (targets.showDeviceSettings) targets.showDeviceSettings();
    };
    switch (action) {
        case StepAction::none:
        case StepAction::elsewhere:
        case StepAction::inform:
            return;
        case StepAction::retry:
            if (const auto chosen = mode ? mode : targets.selectedMode; chosen && targets.retry) targets.retry(*chosen);
            return;
        case StepAction::connect:
            if (!(targets.resumePausedLink && targets.resumePausedLink())) deviceSettings();
            return;
        case StepAction::pair:
            if (targets.showPairing) targets.showPairing();
            return;
        case StepAction::wifiSettings:
            return open(StepSettingsPages::wifi);
        // Taken on the phone: nothing to do here.
        case StepAction::notificationSettings:
        case StepAction::backgroundSettings:
        case StepAction::storageSettings:
        case StepAction::uninstallOld:
        case StepAction::androidInput:
            return;
        case StepAction::screenRecording:
            return open(StepSettingsPages::screenRecording);
        case StepAction::accessibility:
            return open(StepSettingsPages::accessibility);
        case StepAction::displaySettings:
        case StepAction::deviceSettings:
            return deviceSettings();
        case StepAction::firewall:
            return open(StepSettingsPages::firewall);
    }
}

}  // namespace tandril
