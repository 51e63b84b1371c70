#pragma once
// What the settings window's real-app tests share: openbox managing the windows, as on a person's
// desktop; each step's screenshot kept under the build's screenshots folder; and the walk from the
// device menu to the Software Update page.
#include <filesystem>
#include <memory>
#include <string>

#include <QString>
#include <gtest/gtest.h>

#include "support/XServer.h"
#include "support/app/AppOnDisplay.h"

namespace tandril::test {

struct SettingsDesk {
    std::unique_ptr<process::ChildProcess> windowManager;
    std::string whyNot;
    explicit SettingsDesk(const AppOnDisplay& desk) : windowManager(startOpenbox(desk.display.name(), whyNot)) {}
};

inline void shoot(const AppOnDisplay& desk, const std::string& name) {
    const auto folder = std::filesystem::path(TANDRIL_BUILD_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    desk.display.screenshot().save(QString::fromStdString((folder / (name + ".png")).string()));
}

// Settings opened on General, then Down in the sidebar to Software Update.
inline bool openSoftwareUpdate(AppOnDisplay& desk) {
    if (!desk.openSettings()) return false;
    if (!desk.waitForWindow("General")) {
        ADD_FAILURE() << "Settings did not open on General";
        return false;
    }
    if (!desk.focusSidebar() || !desk.xdo.key("Down")) return false;
    if (!desk.waitForWindow("Software Update")) {
        ADD_FAILURE() << "Down in the sidebar did not bring Software Update";
        return false;
    }
    return true;
}

}  // namespace tandril::test
