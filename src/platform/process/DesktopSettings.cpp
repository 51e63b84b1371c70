#include "platform/process/DesktopSettings.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/process/ChildProcess.h"

namespace tandril::process {

std::vector<std::string> currentDesktops() {
    std::vector<std::string> desktops;
    const char* named = std::getenv("XDG_CURRENT_DESKTOP");
    if (!named) return desktops;
    std::string_view rest(named);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        if (const auto name = rest.substr(0, colon); !name.empty()) desktops.emplace_back(name);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return desktops;
}

bool namesDesktop(const std::vector<std::string>& desktops, std::string_view name) {
    return std::any_of(desktops.begin(), desktops.end(), [&](const std::string& desktop) {
        return desktop.size() == name.size() && std::equal(desktop.begin(), desktop.end(), name.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
               });
    });
}

std::optional<DesktopSettingsProgram> settingsProgram(std::string_view name, std::vector<std::string> arguments) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest(path);
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        if (!folder.empty()) {
            const std::string candidate = std::string(folder) + "/" + std::string(name);
            if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate))
                return DesktopSettingsProgram{candidate, std::move(arguments)};
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

std::optional<DesktopSettingsProgram> gnomeSettingsPanel(const std::vector<std::string>& desktops, std::string panel) {
    // GNOME Settings runs only under GNOME.
    if (!namesDesktop(desktops, "GNOME")) return std::nullopt;
    return settingsProgram("gnome-control-center", {std::move(panel)});
}

bool startSettingsProgram(const DesktopSettingsProgram& page) {
    SpawnOptions options;
    options.executable = page.program;
    options.arguments = page.arguments;
    options.input = StandardInput::null;
    options.output = StandardOutput::null;
    std::shared_ptr<ChildProcess> child;
    try {
        child = ChildProcess::spawn(options);
    } catch (const std::exception&) {
        return false;
    }
    // The settings program runs as long as the person keeps it open; a thread of its own collects
    // it when it ends.
    std::thread([child = std::move(child)] { child->wait(-1); }).detach();
    return true;
}

}  // namespace tandril::process
