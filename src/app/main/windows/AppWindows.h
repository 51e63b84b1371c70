#pragma once
// The pairing and settings windows over the central model: what they read of it, and the device
// menu's ways into them; the Files entry's recovery alert. Made once at launch, after the model; main thread only.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/compatibility/AppCompatibility.h"
#include "app/settings/DeviceSettingsPane.h"
#include "app/settings/GeneralPane.h"
#include "app/settings/PermissionsPane.h"
#include "app/settings/PairingWindow.h"
#include "app/settings/SettingsWindow.h"
#include "app/views/StatusPanelController.h"

class QObject;

namespace tandril {

class BridgeModel;
class NotificationSettingsSource;
class LoginItemController;
class ModelPageFacts;
class DiagnosticReportCenter;
class FeedbackWindow;
class Queue;
class UpdateCenter;
class UserDefaults;
namespace notify {
class DBusNotificationCenter;
}
namespace display {
class DisplaySystem;
}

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
    // The notification settings' view of the model's presenter.
    std::shared_ptr<NotificationSettingsSource> notificationSource();
    // The open-at-login controller the General page shows; it must outlive the windows.
    void setLoginItem(LoginItemController* login) { login_ = login; }
    // Starts the update centre over the feed of the app tree `tree` (its build settings, the tree
    // an update replaces); its notices go through `notifications`, in front of the delegate and
    // categories already set there. A ready update waits for what the model's sessions name. Its
    // request to show itself opens Software Update, which shows it, and the sidebar's badge reads it.
    void startUpdates(Queue& main, std::shared_ptr<UserDefaults> defaults,
                      std::shared_ptr<notify::DBusNotificationCenter> notifications, const std::filesystem::path& tree);
    // The app tree the running program lies in: <tree>/Contents/MacOS/<program>.
    static std::filesystem::path runningTree();
    UpdateCenter* updates() const { return updates_.get(); }
    // Starts the report centre over the build's report service, with the diagnostic log as its
    // source; the menu's Report and the General page's report row open its form.
    void startReports(Queue& main);
    // Opens or fronts "Report a Problem" with a fresh form.
    void showFeedback();
    // What the General page's "Set Up Tandril" row opens (the guided setup); none leaves the row out.
    void setShowSetup(std::function<void()> showSetup) { showSetup_ = std::move(showSetup); }
    // The General page's view of the model, the login item, the log and the build.
    GeneralPageSource generalSource();

    // A device page's view of the model (the page reads it for its own device).
    DevicePageSource deviceSource();
    // The Permissions page's view of the model and this computer's checklist.
    PermissionsPageSource permissionsSource();
    // The compatibility panel's view of the model for one device and feature.
    // The app's standard defaults, which the Arrangement page reads the remembered devices from.
    void setDefaults(std::shared_ptr<UserDefaults> defaults) { defaults_ = std::move(defaults); }

    // Opens or fronts the pairing window and starts an invitation.
    void showPairing();
    // Opens or fronts settings on the device's page, or where it was left without one.
    void showSettings(const std::optional<std::string>& deviceID);
    // Opens or fronts settings on the device's notification settings: its page when the
    // permissions page lists it, the permissions page otherwise.
    void showNotificationSettings(const std::optional<std::string>& deviceID);
    // Opens or fronts settings at a permission (its wire identifier), on the device's page when a
    // device permission names one. An unknown identifier opens the permissions page.
    void showPermission(const std::string& permission, const std::optional<std::string>& deviceID);

private:
    // Shows the Files entry's recovery alert the model holds, if any, and hands it the answer.
    void showFilesRecovery();

    std::weak_ptr<BridgeModel> model_;
    // What the settings pages read of the model and ask of it.
    std::shared_ptr<ModelPageFacts> facts_;
    std::shared_ptr<BridgeModel> keep_;
    LoginItemController* login_ = nullptr;
    std::shared_ptr<UpdateCenter> updates_;
    // Fired at each change of the update service's state, for the device menu's badge.
    Signal<> updatesChanged_;
    Connection updatesWatch_;
    std::function<void()> showSetup_;
    std::shared_ptr<DiagnosticReportCenter> reports_;
    std::unique_ptr<FeedbackWindow> feedback_;
    std::shared_ptr<UserDefaults> defaults_;
    // The displays the Arrangement page shows, opened when it is first shown.
    std::shared_ptr<display::DisplaySystem> displays_;
    bool displaysOpened_ = false;
    // The Files entry's recovery alert: the model's state followed, the turn it waits for (gone
    // with these windows) and whether it shows.
    Connection recoveryWatch_;
    std::unique_ptr<QObject> alerts_;
    bool recoveryShowing_ = false;
};

}  // namespace tandril
