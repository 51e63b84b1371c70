#include "app/views/StepActions.h"

#include "platform/log/Log.h"

#include <filesystem>
#include <string_view>

namespace tandril {

namespace {

const Logger& logger() {
    static const Logger log("app", "step-actions");
    return log;
}

std::optional<DesktopSettingsProgram> program(std::string_view name, std::vector<std::string> arguments = {}) {
    return process::settingsProgram(name, std::move(arguments));
}

}  // namespace

DesktopFacts DesktopFacts::current() {
    DesktopFacts facts;
    facts.desktops = process::currentDesktops();
    // A Wi‑Fi interface is one the kernel lists with its wireless extensions or its radio.
    std::error_code error;
    for (const auto& interface : std::filesystem::directory_iterator("/sys/class/net", error)) {
        std::error_code missing;
        if (std::filesystem::exists(interface.path() / "wireless", missing) ||
            std::filesystem::exists(interface.path() / "phy80211", missing))
            facts.wireless = true;
    }
    return facts;
}

std::optional<DesktopSettingsProgram> desktopSettingsProgram(StepAction action, const DesktopFacts& facts) {
    switch (action) {
        case StepAction::wifiSettings:
            // GNOME Settings runs only under GNOME; elsewhere NetworkManager's editor serves every desktop.
            if (auto page = process::gnomeSettingsPanel(facts.desktops, facts.wireless ? "wifi" : "network")) return page;
            return program("nm-connection-editor");
        case StepAction::firewall:
            if (auto page = program("firewall-config")) return page;
            return program("gufw");
        default: return std::nullopt;
    }
}

std::optional<StepAction> causeLineAction(const std::optional<NextStep>& step, const DesktopFacts& facts) {
    if (!step || step->device != StepDevice::mac || !isDestination(step->action)) return std::nullopt;
    switch (step->action) {
        // A step in the desktop's settings is a button only where this desktop has the page.
        case StepAction::wifiSettings:
        case StepAction::screenRecording:
        case StepAction::accessibility:
        case StepAction::firewall:
            if (!desktopSettingsProgram(step->action, facts)) return std::nullopt;
            break;
        default: break;
    }
    return step->action;
}

bool startDesktopSettingsProgram(const DesktopSettingsProgram& page) {
    if (process::startSettingsProgram(page)) return true;
    logger().info("the desktop's settings did not start: " + page.program);
    return false;
}

void performStepAction(StepAction action, std::optional<BridgeMode> mode, const StepActionTargets& targets,
                       const DesktopFacts& facts) {
    const auto deviceSettings = [&] {
        if (targets.showDeviceSettings) targets.showDeviceSettings();
    };
    const auto openSettings = [&] {
        const auto page = desktopSettingsProgram(action, facts);
        if (!page) return;
        if (targets.openSettings) targets.openSettings(*page);
        else startDesktopSettingsProgram(*page);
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
        // Taken on the phone: nothing to do here.
        case StepAction::notificationSettings:
        case StepAction::backgroundSettings:
        case StepAction::storageSettings:
        case StepAction::uninstallOld:
        case StepAction::androidInput:
            return;
        case StepAction::wifiSettings:
        case StepAction::screenRecording:
        case StepAction::accessibility:
        case StepAction::firewall:
            return openSettings();
        case StepAction::displaySettings:
        case StepAction::deviceSettings:
            return deviceSettings();
    }
}

}  // namespace tandril
