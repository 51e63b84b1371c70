#pragma once
#include <filesystem>
#include <string>

#include "platform/process/ChildProcess.h"

namespace tandril::test {

// What the app's environment gives a lane helper it starts for a phone on Wi‑Fi, kept apart from
// the desktop the test or benchmark runs on: a port of its own choosing, a home of its own in
// `home`, no session bus, no display (the caller names one when the helper needs it) and none of
// the settings that start a helper for another session.
inline process::EnvironmentEdit helperOnWifi(const std::filesystem::path& home) {
    process::EnvironmentEdit env;
    env.set = {{"CORVANE_PORT", "0"},
               {"CORVANE_ROUTE_POLICY", "wifi"},
               {"HOME", home.string()},
               {"XDG_CONFIG_HOME", (home / "config").string()},
               {"XDG_RUNTIME_DIR", home.string()},
               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tandril-helper-bus"},
               {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tandril-helper-bus"}};
    env.unset = {"CORVANE_AUDIO_ONLY", "CORVANE_MIC_ONLY", "CORVANE_DISPLAY_LIFECYCLE_TOKEN", "PELLION_DISPLAY_SELECTION",
                 "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE", "XDG_SESSION_ID", "DISPLAY"};
    return env;
}

}  // namespace tandril::test
