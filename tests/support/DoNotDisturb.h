#pragma once
#include <string>

#include "platform/process/ChildProcess.h"

namespace tandril::test {

// GNOME's notification settings through its own tool, `gsettings`, on whatever backend the
// environment names (the tests' keyfile in their own HOME): the schema that holds do-not-disturb
// is installed, and the switch flipped as the shell's would write it.
inline process::RunResult gsettings(const std::vector<std::string>& arguments) {
    process::SpawnOptions options;
    options.executable = "/usr/bin/gsettings";
    options.arguments = arguments;
    options.input = process::StandardInput::null;
    return process::run(options, 1 << 16, 30, 2);
}

inline bool doNotDisturbSchemaInstalled() {
    const auto result = gsettings({"list-keys", "org.gnome.desktop.notifications"});
    return result.exit && result.exit->success() && result.output.find("show-banners") != std::string::npos;
}

// Do-not-disturb on is banners not shown.
inline bool setDoNotDisturb(bool on) {
    const auto result = gsettings({"set", "org.gnome.desktop.notifications", "show-banners", on ? "false" : "true"});
    return result.outcome == process::RunResult::Outcome::finished && result.exit && result.exit->success();
}

// One of GNOME's switches for an app's notifications (`enable`, `enable-sound-alerts`,
// `show-banners`), at the app's `path`, as GNOME Settings writes it.
inline bool setAppNotificationSwitch(const std::string& path, const std::string& key, bool on) {
    const auto result = gsettings({"set", "org.gnome.desktop.notifications.application:" + path, key, on ? "true" : "false"});
    return result.outcome == process::RunResult::Outcome::finished && result.exit && result.exit->success();
}

}  // namespace tandril::test
