#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/updates/UpdatePolicy.h"
#include "app/updates/UpdateState.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/observable/Published.h"

namespace tandril {

class UserDefaults;
class UpdateNotificationRouter;
class UpdaterBridge;
class UpdaterFramework;
class UpdaterUserDriver;
class UpdaterDelegate;

// The app's one software-update service, on the main queue: holds the update state, decides when a
// downloaded update installs, records the pending install and the quit stamp, and posts the two
// update notices. Create with make() and what a ready update waits for; the app sets openSettings,
// then calls start().
class UpdateCenter : public std::enable_shared_from_this<UpdateCenter> {
public:
    struct Services {
        Queue& main;
        std::shared_ptr<notify::NotificationCenter> notifications;
        // The diagnostic log (category, message).
        std::function<void(const std::string&, const std::string&)> record;
        // Makes the software-update engine with the bridge as its user driver and delegate.
        std::function<std::unique_ptr<UpdaterFramework>(UpdaterUserDriver&, UpdaterDelegate&)> makeUpdater;
        // The notification delegate installed before the router (the notification presenter), and
        // the categories registered so far, which this desktop's centre cannot be asked for.
        std::function<std::weak_ptr<notify::Delegate>()> currentDelegate;
        std::function<std::vector<notify::Category>()> registeredCategories;
        // The wall clock (seconds since 1970).
        std::function<Date()> now = wallNow;
    };

    // What a ready update waits for, which the app gives from its model: the phrase naming what
    // must end before it installs (none when nothing must), and a subscription to its changes. The
    // centre looks again once the changes rest for `settle` seconds.
    struct Sessions {
        std::function<std::optional<std::string>()> blocker;
        std::function<Connection(std::function<void()> changed)> watch;
    };
    static constexpr Seconds settle = 2;

    // `info` is the app's build settings ("CFBundleShortVersionString", "CFBundleVersion").
    static std::shared_ptr<UpdateCenter> make(std::shared_ptr<UserDefaults> defaults, const nlohmann::json& info,
                                              Services services, Sessions sessions);
    ~UpdateCenter();

    static constexpr const char* lastCheckedKey = "update.lastChecked";
    static constexpr const char* pendingKey = "update.pendingInstall";
    static constexpr const char* installedNotesKey = "update.installedNotes";
    static constexpr const char* installedNotesVersionKey = "update.installedNotesVersion";
    static constexpr const char* quitStampKey = "quitForUpdateAt";
    static constexpr const char* readyCategory = "pellion.update.ready";
    static constexpr const char* restartAction = "pellion.update.restart";
    static constexpr const char* readyIdentifier = "pellion.update.ready";
    static constexpr const char* installedIdentifier = "pellion.update.installed";

    Published<UpdateState> state;
    Published<std::optional<Date>> lastChecked;
    Published<std::string> notes;
    Published<std::optional<std::string>> notesVersion;
    Published<bool> automatic{true};

    const std::string& version() const { return version_; }
    const std::string& build() const { return build_; }
    // What a ready update waits for now (none: nothing).
    std::optional<std::string> blocker() const;
    // Opens the settings window on Software Update; nothing until the app gives its window.
    std::function<void()> openSettings = [] {};

    UpdatePresentation presentation() const;
    std::string title() const;
    bool isTransient() const;
    bool isResting() const;
    bool hasPending() const { return pending_.has_value(); }
    // Whether this build can update at all (its engine started); the automatic switch is
    // unavailable where it cannot.
    bool updatesAvailable() const;

    // Reads the stored state and starts the engine, and from then on follows the sessions.
    void start();
    // The app is quitting: a ready update installs before it ends (through the engine).
    void quitting();
    void sessionsChanged();
    void perform(UpdatePresentation::Action action);
    void checkNow();
    void installNow(const std::string& reason);
    void setAutomatic(bool on);

    // Engine events, through the bridge.
    void checking();
    void feedReached();
    void upToDate();
    void found(const std::string& version, const std::string& build, const std::string& notes,
               std::optional<std::int64_t> size, std::function<void(bool)> reply);
    void setNotes(const std::string& text);
    void downloadStarted();
    void downloadExpected(std::uint64_t length);
    void downloadReceived(std::uint64_t length);
    void preparing();
    void ready(std::function<void()> install);
    void installing();
    void willInstall();
    void failed(const std::string& domain, long long code);
    void dismissed();
    void settleBackground();

    // Through the notification router.
    void addCategory(notify::NotificationCenter& center);
    void notificationOpened(const std::string& marker, const std::string& action);

private:
    struct Pending {
        std::string version;
        std::string build;
        std::string notes;
    };
    UpdateCenter(std::shared_ptr<UserDefaults> defaults, const nlohmann::json& info, Services services,
                 Sessions sessions);

    std::optional<UpdatePolicy::PendingInstall> readPending() const;
    void postInstalled(const UpdatePolicy::PendingInstall& record);
    void updateNow();
    void decide(const std::string& version);
    void startRecheck();
    void stopRecheck();
    void postReady(const std::string& version, const std::string& waitingFor);
    void writePending();
    void post(const std::string& identifier, notify::Content content);
    void fallBack();
    std::optional<std::string> pendingVersion() const;

    Services services_;
    Sessions sessions_;
    Connection sessionsWatch_;
    Deadline settling_;
    std::shared_ptr<UserDefaults> defaults_;
    std::string version_;
    std::string build_;
    std::function<void()> install_;
    std::function<void(bool)> foundReply_;
    std::optional<Pending> pending_;
    std::optional<Date> waitingSince_;
    bool notifiedReady_ = false;
    Deadline recheck_;
    std::uint64_t expected_ = 0;
    std::uint64_t received_ = 0;
    std::shared_ptr<UpdateNotificationRouter> router_;
    std::unique_ptr<UpdaterBridge> bridge_;
};

}  // namespace tandril
