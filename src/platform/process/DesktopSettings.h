#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandril::process {

// A settings page of this desktop: the program that shows it, found on PATH, and its arguments.
struct DesktopSettingsProgram {
    std::string program;
    std::vector<std::string> arguments;
    bool operator==(const DesktopSettingsProgram&) const = default;
};

// The desktops this session names in XDG_CURRENT_DESKTOP, in order.
std::vector<std::string> currentDesktops();
// Whether `desktops` names `name` (case aside).
bool namesDesktop(const std::vector<std::string>& desktops, std::string_view name);
// `name` found on PATH, as the shell would find it, with `arguments`; none when it is not there.
std::optional<DesktopSettingsProgram> settingsProgram(std::string_view name, std::vector<std::string> arguments = {});
// GNOME Settings on its `panel` where GNOME is the desktop and Settings is installed; none elsewhere.
std::optional<DesktopSettingsProgram> gnomeSettingsPanel(const std::vector<std::string>& desktops, std::string panel);
// Starts a settings page's program, left to run on its own (it outlives us if need be, never ended
// by us); false when it could not start.
bool startSettingsProgram(const DesktopSettingsProgram& page);

}  // namespace tandril::process
