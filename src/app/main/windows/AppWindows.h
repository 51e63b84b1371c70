#pragma once
// The pairing and settings windows over the central model: what they read of it, and the device
// menu's ways into them. Made once at launch, after the model; main thread only.

#include <memory>
#include <optional>
#include <string>

#include "app/settings/PairingWindow.h"
#include "app/settings/SettingsWindow.h"
#include "app/views/StatusPanelController.h"

namespace tandril {

class BridgeModel;

class AppWindows {
public:
    explicit AppWindows(std::shared_ptr<BridgeModel> model);
    ~AppWindows();
    AppWindows(const AppWindows&) = delete;
    AppWindows& operator=(const AppWindows&) = delete;

    // The device menu's "Show Pairing QR", Settings, a device's Settings, permission rows and
    // notices, and its notifications row.
    MenuWindows menuWindows();
    SettingsContext settingsContext();
    PairingSource pairingSource() const;

    // Opens or fronts the pairing window and starts an invitation.
    void showPairing();
    // Opens or fronts settings on the device's page, or where it was left without one.
    void showSettings(const std::optional<std::string>& deviceID);
    // Opens or fronts settings at a permission (its wire identifier), on the device's page when a
    // device permission names one. An unknown identifier opens the permissions page.
    void showPermission(const std::string& permission, const std::optional<std::string>& deviceID);

private:
    std::weak_ptr<BridgeModel> model_;
    std::shared_ptr<BridgeModel> keep_;
};

}  // namespace tandril
