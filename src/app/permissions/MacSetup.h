#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/facts/CableFacts.h"
#include "app/facts/CameraRepair.h"
#include "app/permissions/DevicePermissionReports.h"
#include "app/facts/DeviceDirectory.h"
#include "app/facts/LocalRouteFacts.h"
#include "app/orchestration/ScreenAccess.h"
#include "app/facts/ModeOperations.h"
#include "app/permissions/OnboardingFlow.h"
#include "app/permissions/Permission.h"
#include "app/roster/AndroidModelCatalog.h"
#include "app/sessions/BridgeMode.h"
#include "platform/dispatch/Queue.h"
#include "platform/observable/Published.h"
#include "platform/observable/Signal.h"

namespace tandril {

class LocalPairingController;
class UserDefaults;
namespace notify {
class NotificationCenter;
}

// The Android device setup follows.
struct OnboardingDevice {
    std::string name;
    AndroidDeviceKind kind = AndroidDeviceKind::phone;
    std::optional<std::string> usbID;      // while followed over the cable
    std::optional<std::string> networkID;  // the id its control channel and report are kept under
    bool present = true;                   // false once gone (the last device found is kept)

    std::string connectedLabel() const;  // by usbID alone
    std::string kindName() const;
    bool operator==(const OnboardingDevice&) const = default;
};

// Setup's checklist model: this computer's five permissions and the pairing as six items, the
// steps the user acted on, the device setup follows with its permission report, the requests each
// step makes, and the try-it run. One per central model, shared by the setup window and the
// settings window's permissions page. Main queue only; what it hands to deadlines, browses and
// completions holds it weakly; published values are assigned only when they change.
class MacSetup : public std::enable_shared_from_this<MacSetup> {
public:
    enum class Step { screenRecording, accessibility, camera, localNetwork, notifications, pair };
    static const std::vector<Step>& allSteps();
    static std::string_view rawValue(Step step);

    struct Item {
        Step step = Step::pair;
        std::string title;
        std::string why;
        std::string symbol;
        bool done = false;
        bool required = false;
        std::string action;
        bool busy = false;

        std::string doneLabel() const;
        std::string unlocks() const;
        bool operator==(const Item&) const = default;
    };

    // A device of the central model's roster, its identities merged.
    struct RosterDevice {
        std::string name;
        AndroidDeviceKind kind = AndroidDeviceKind::phone;
        std::optional<std::string> localID;
        std::optional<std::string> accountID;
        std::vector<std::string> presentUSBIDs;
        std::set<std::string> networkIDs;
        std::string settingsID;
    };
    // A row of the central model's device list.
    struct Row {
        std::string id;
        bool available = false;
        bool enabled = false;
        bool connected = false;
    };
    // The camera repair state as the camera row shows it.
    using CameraAction = CameraRepair::Action;

    // What the checklist reads and asks of the rest of the app.
    struct Services {
        Queue& main;
        UserDefaults& defaults;
        // The device menu's rows and the physical devices, the camera's repair, the cables (a
        // cable's owner, its status, whether a mode may start on it), the local route's pairing
        // controller, and the menu's mode operations the try-it run starts with.
        DeviceDirectory& devices;
        CameraRepair& camera;
        CableFacts& cables;
        LocalRouteFacts& local;
        ModeOperations& modes;
        // This computer's screen capture and input (granted to every client here, so a request
        // prompts nothing), and the devices' permission reports: a device's states, fresh reports,
        // opening one of its permission settings.
        ScreenAccess& screen;
        DevicePermissionReports& reports;
        std::shared_ptr<notify::NotificationCenter> notifications = {};
        // Asks the person for input control where the desktop has such a prompt (none here).
        std::function<void()> promptAccessibility = {};
        // Whether this desktop has no local network permission to ask for (then the item is done).
        std::function<bool()> localNetworkAllowed = {};
        // Whether the camera extension is there.
        std::function<bool()> cameraExtension = {};
        // Starts the short browse for the app's own service; destroying the handle ends it.
        std::function<std::shared_ptr<void>()> browseLocalNetwork = {};
        // Opens the settings window's permissions page; the settings window gives how.
        std::function<void()> showPermissions = {};
    };

    static inline constexpr const char* doneKey = "onboarding.done";
    static inline constexpr const char* localNetworkKey = "onboarding.local-network-asked";
    static inline constexpr const char* browseType = "_corvane._tcp";
    static inline constexpr double browseSeconds = 30;
    static inline constexpr double refreshInterval = 1;
    static const std::vector<Step>& neededSteps();
    // The physical devices with their identities merged, and the menu's rows in its order.
    static std::vector<RosterDevice> rosterOf(const std::vector<PhysicalDevice>& physical);
    static std::vector<Row> rowsOf(const DeviceDirectory& devices);

    // Made and refreshed once.
    static std::shared_ptr<MacSetup> create(Services services);
    explicit MacSetup(Services services);
    MacSetup(const MacSetup&) = delete;
    MacSetup& operator=(const MacSetup&) = delete;

    Published<std::vector<Item>> items;
    Published<std::set<Step>> asked;
    Published<std::optional<OnboardingDevice>> device;
    Published<OnboardingTrial> trial;
    Published<bool> notificationsKnown{false};
    // The five permissions of this computer, kept in step with `items`.
    Published<PermissionStates> states;
    // Fires after any of the published values above changed, or the followed device's report or
    // reachability did.
    Signal<> changed;

    // Re-reads every fact and rebuilds; the notification authorisation arrives later.
    void refresh();
    // Refreshes, asks the devices for fresh reports, then refreshes once a second until stop().
    void start();
    // Ends the refresh and a running local-network browse.
    void stop();
    bool isStarted() const { return timer_.isScheduled(); }
    bool isBrowsing() const { return browser_ != nullptr; }

    std::optional<Item> next() const;
    std::vector<Item> needed() const;
    PermissionStates androidStates() const;
    std::vector<PermissionID> androidNeeded() const;
    static int androidEssentialCount();
    bool androidReported() const { return !androidStates().empty(); }
    void showOnAndroid(PermissionID permission);
    bool cablePlugged() const;
    std::shared_ptr<LocalPairingController> pairing() const;
    // Opens the settings window's permissions page; the settings window gives how.
    void showPermissions();
    void setShowPermissions(std::function<void()> show);
    bool setupDone() const;
    void setSetupDone();

    // The requests: records the step as asked, acts on it, refreshes.
    void perform(Step step);
    // A permission of this computer performs its step; a device's permission does nothing.
    void perform(PermissionID permission);

    // The try-it run.
    bool start(BridgeMode mode);
    void clearTrial();
    OnboardingPrompts prompts(bool mirror) const;
    bool androidReachable() const;

    // The notifications row's text when no notification service answered its Continue.
    static std::string noNotificationService();

private:
    struct TrialStart {
        bool usb = false;
        std::string id;
        double at = 0;  // on the queue's (uptime) clock
    };

    void rebuild();
    std::vector<Item> buildItems() const;
    std::optional<OnboardingDevice> currentDevice() const;
    OnboardingTrial trialState() const;
    void askLocalNetwork();
    void endBrowse();
    void assignStates();
    void announce();

    Services services_;
    Deadline timer_;
    std::vector<Deadline> browseDeadlines_;  // each browse request ends whatever browse runs 30 s later
    std::shared_ptr<void> browser_;
    bool notificationsAllowed_ = false;
    std::optional<std::string> notificationsHelp_;  // what to do, once a request found no service
    std::optional<TrialStart> trialStart_;
    bool rebuilding_ = false;
    std::pair<PermissionStates, bool> lastReport_;
};

}  // namespace tandril
