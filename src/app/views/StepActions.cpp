#include "app/views/StepActions.h"

#include "platform/log/Log.h"
#include "platform/process/ChildProcess.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>

namespace tandril {

namespace {

const Logger& logger() {
    static const Logger log("app", "step-actions");
    return log;
}

// A program's path on PATH, as the shell would find it.
std::optional<std::string> onPath(std::string_view program) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest(path);
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        if (!folder.empty()) {
            const std::string candidate = std::string(folder) + "/" + std::string(program);
            if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

bool isDesktop(const DesktopFacts& facts, std::string_view name) {
    return std::any_of(facts.desktops.begin(), facts.desktops.end(), [&](const std::string& desktop) {
        return desktop.size() == name.size() && std::equal(desktop.begin(), desktop.end(), name.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
               });
    });
}

std::optional<DesktopSettingsProgram> program(std::string_view name, std::vector<std::string> arguments = {}) {
    if (const auto path = onPath(name)) return DesktopSettingsProgram{*path, std::move(arguments)};
    return std::nullopt;
}

}  // namespace

DesktopFacts DesktopFacts::current() {
    DesktopFacts facts;
    if (const char* desktops = std::getenv("XDG_CURRENT_DESKTOP")) {
        std::string_view rest(desktops);
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            if (const auto name = rest.substr(0, colon); !name.empty()) facts.desktops.emplace_back(name);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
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
            if (isDesktop(facts, "GNOME"))
                if (auto page = program("gnome-control-center", {facts.wireless ? "wifi" : "network"})) return page;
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
    process::SpawnOptions options;
    options.executable = page.program;
    options.arguments = page.arguments;
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::null;
    std::shared_ptr<process::ChildProcess> child;
    try {
        child = process::ChildProcess::spawn(options);
    } catch (const std::exception& error) {
        logger().info(std::string("the desktop's settings did not start: ") + error.what());
        return false;
    }
    // The settings program runs as long as the person keeps it open; a thread of its own collects
    // it when it ends, and it outlives the app if need be (never ended by it).
    std::thread([child = std::move(child)] { child->wait(-1); }).detach();
    return true;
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
