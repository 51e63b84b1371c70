#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/compatibility/CompatibilityNoticeLedger.h"
#include "app/notifications/NotificationCards.h"
#include "app/notifications/NotificationDevices.h"
#include "app/notifications/NotificationMessage.h"
#include "app/notifications/NotificationPolicy.h"
#include "app/notifications/NotificationRecords.h"
#include "platform/crypto/Uuid.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/observable/Published.h"

namespace tandril {

// The notification presenter: one per app. Shows each phone's notifications, calls, session
// outcomes and compatibility notices in the desktop's notification centre and on the alert panel
// (through the alert cards), keeps each device's preferences and routes, and carries replies, dismissals
// and open requests back. Everything runs on the main queue; centre completions hop back to it.
class NativeNotifications final : public notify::Delegate,
                                  public NotificationDevices,
                                  public std::enable_shared_from_this<NativeNotifications> {
public:
    using Message = nlohmann::json;
    using Sender = std::function<void(const Message&)>;
    using Focus = NotificationSoundPolicy::Focus;

    struct Device {
        std::string id;
        std::string name;
        NotificationPreferences preferences;
        std::string status = "Off";
        bool connected = false;
        bool supported = false;
        std::map<std::string, std::string> apps;
        std::map<std::string, Bytes> appIcons;
        std::vector<InstalledApp> installed;
        bool installedComplete = true;
        bool operator==(const Device&) const = default;
    };

    using PresentedNotification = tandril::PresentedNotification;

    struct Route {
        Uuid channel;
        std::uint64_t order = 0;
        std::function<bool()> isCurrent;
        Sender send;
        bool supported = false;
        bool richSupported = false;
        bool nativeSupported = false;
        std::optional<NotificationMessage> openCapability;
    };

    struct PassiveCheck {
        Uuid token;
        Uuid channel;
        Uuid subscription;
        std::string request;
    };

    struct LocalCompatibilityNotice {
        CompatibilityNoticeLedger::Key key;
        std::function<bool()> isCurrent;
        std::function<void()> open;
    };

    // What the presenter stands on, so tests can give it a memory centre, a manual clock and a
    // temporary HOME. `center` is bound by start(), not before.
    struct Environment {
        Queue& main;
        std::shared_ptr<notify::NotificationCenter> center;
        std::shared_ptr<notify::FocusStatusCenter> focus;
        std::shared_ptr<UserDefaults> defaults;
        std::function<std::filesystem::path()> temporaryDirectory;
    };

    static inline const std::string prefix = "corvane.notification.";
    static inline const std::string replyAction = "corvane.reply";
    static inline const std::string dismissAction = "corvane.dismiss";
    static inline const std::string answerCallAction = "pellion.call.answer";
    static inline const std::string declineCallAction = "pellion.call.decline";
    static inline const std::string callBackAction = "pellion.missed.callback";
    static inline const std::string messageCallerAction = "pellion.missed.message";
    static inline const std::string compatibilityLedgerKey = "pellion.compatibility-notices.v1";
    static const std::set<std::string> messagingApps;
    // Each diagnostic line; may be called from any thread. Set once, before start().
    static inline std::function<void(const std::string&)> log;

    // Create with std::make_shared (the centre holds the presenter weakly as its delegate).
    explicit NativeNotifications(Environment environment);
    ~NativeNotifications() override;

    // Published state.
    Published<std::map<std::string, Device>> devices;
    Published<std::string> permission{"Mac notification access has not been requested"};
    Published<bool> authorized{false};
    Published<std::set<std::string>> requesting;
    bool namesDevices = false;

    // The alert cards, which set themselves once they install; none: there are no cards.
    std::weak_ptr<NotificationCards> cards;
    // A device's notification settings, for a notification the phone cannot open.
    std::function<void(const std::string&)> openDevice;
    // This desktop's Focus, asking for its access once, and the alert sound; start() sets them.
    std::function<Focus()> focus = [] { return Focus::unknown; };
    std::function<void()> askFocusAccess;
    std::function<void()> playSound;
    bool macSoundsAllowed = false;
    // Whether the phone's manifest announces conversations, and one-time codes.
    std::function<bool(const std::string&)> supportsConversations;
    std::function<bool(const std::string&)> supportsCodes;

    // Start-up and authorization.
    void start();
    void refreshAuthorization();
    void applyAuthorization(notify::AuthorizationStatus status);

    // Routes.
    void connect(const std::string& device, const Uuid& channel, std::function<bool()> isCurrent, Sender send);
    void disconnect(const std::string& device, const std::optional<Uuid>& channel);
    void disconnectAll();
    void reconcile(const std::map<std::string, std::string>& names);
    void forget(const std::string& device);
    // ---- NotificationDevices: what the devices area tells of the devices ----
    void nameDevices(const std::map<std::string, std::string>& names, bool several) override {
        reconcile(names);
        namesDevices = several;
    }
    void forgetDevice(const std::string& fingerprint) override { forget(fingerprint); }

    // Receiving.
    void receive(ByteView data, const std::string& device, const Uuid& channel);

    // Preferences.
    void setEnabled(const std::string& device, bool on);
    void setPreviews(const std::string& device, bool on);
    void setOnlyChosen(const std::string& device, bool on);
    void setConversations(const std::string& device, bool on);
    void setAllowed(const std::string& device, const std::string& package, bool allowed);
    void setBlocked(const std::string& device, const std::string& package, bool blocked);
    void requestApps(const std::string& device);
    void openSettings();
    bool deliversConversations(const std::string& device) const;
    void featuresChanged(const std::string& device);

    // Calls and session outcomes.
    void showCall(const std::string& device, const std::string& deviceName, const std::string& state,
                  const std::optional<std::string>& address, const std::optional<std::string>& name,
                  const std::optional<Bytes>& photo);
    void showMissedCall(const std::string& device, const std::string& deviceName,
                        const std::optional<std::string>& address, const std::optional<std::string>& name,
                        const std::optional<Bytes>& photo, bool banner);
    void showSessionOutcome(const std::string& device, const std::string& title, const std::string& subtitle,
                            const std::string& body);

    // Compatibility notices.
    void presentCompatibilityNotice(const CompatibilityNoticeLedger::Key& key, const std::string& title,
                                    const std::string& body, std::function<bool()> isCurrent,
                                    std::function<void()> open);
    bool currentCompatibilityNotice(const std::string& identifier, const std::optional<std::string>& token) const;
    void withdrawCompatibilityNotice(const std::string& identifier);

    // The notification centre's delegate.
    void willPresent(const notify::Request& request, std::function<void(notify::PresentationOptions)> completion) override;
    void didReceive(const notify::Response& response, std::function<void()> completion) override;

    // Alert panel actions.
    void panelAction(const std::string& device, const std::string& key, const std::optional<std::string>& reply);
    void panelClear(const std::string& device, const std::string& key);
    std::optional<std::string> panelOpen(const std::string& device, const std::string& key);

    // Opening on the phone.
    bool requestOpen(const std::string& device, const std::string& key, const std::string& package);
    bool supportsOpen(const std::string& device) const;
    bool supportsAppWindow(const std::string& device) const;
    std::optional<std::string> appName(const std::string& device, const std::string& package) const;

    // Delivery, subscription and expiry, applied from the receive path and the timers.
    void deliver(const std::string& device, const MirroredNotification& entry, bool passive = false);
    void withdraw(const std::string& device, const std::string& key);
    void replacePassive(const std::string& device, const std::string& key);
    void attachPicture(const std::string& device, const std::string& key, const Bytes& picture);
    void expireActions(const std::string& device);
    void resubscribe(const std::string& device);
    void clear(const std::string& device);
    void selectRoute(const std::string& device);
    void publish(const std::string& device);

    // Read-only views for the owner and for tests.
    // The selected channel's subscription state; null when the device has none.
    const NotificationPolicy* subscriptionPolicy(const std::string& device) const { return policyOf(device); }
    std::size_t routeCount(const std::string& device) const {
        const auto it = deviceStates_.find(device);
        return it == deviceStates_.end() ? 0 : it->second.routes.size();
    }
    // Whether anything at all is kept for the device.
    bool keepsStateFor(const std::string& device) const { return deviceStates_.contains(device); }
    const std::map<std::string, std::filesystem::path>& iconFileTable() const { return iconFiles_; }
    bool hasCenter() const { return center_ != nullptr; }
    std::size_t panelRequestCount() const { return panelRequests_.size(); }
    std::size_t openRequestCount() const { return openRequests_.size(); }
    const CompatibilityNoticeLedger& compatibilityLedger() const { return compatibilityLedger_; }
    bool compatibilityAuthorizationGranted() const { return compatibilityAuthorizationGranted_; }

private:
    struct Response {
        std::string action;
        std::optional<std::string> id;
        std::optional<std::string> key;
        std::optional<Uuid> revision;
        std::optional<Uuid> subscription;
        std::optional<std::string> explicitReply;
        std::string requestID;
        std::optional<std::string> compatibilityToken;
        std::optional<std::string> callDevice;
        std::optional<std::string> missedDevice;
        std::optional<std::string> missedAddress;
        std::optional<std::string> missedName;
        explicit Response(const notify::Response& response);
    };
    struct PendingRequest {
        std::string id;
        std::string key;
        double sent = 0;
    };
    struct PanelToken {
        Uuid revision;
        Uuid subscription;
    };
    struct PresentedFrom {
        std::string package;
        std::string title;
    };
    struct CurrentPresentation {
        std::string device;
        std::string key;
        Uuid revision;
        Uuid subscription;
    };

    // What the presenter keeps for one device. The subscription part (policy, sender, renewals,
    // authorization check) belongs to the selected channel and is made afresh with each selection.
    struct DeviceState {
        std::optional<NotificationPolicy> policy;
        Sender sender;
        std::vector<double> renewals;
        std::optional<Uuid> authorizationCheck;
        std::map<Uuid, Route> routes;
        std::optional<Uuid> enableIntent;
        std::vector<double> alertTimes;
        std::map<std::string, PassiveCheck> passiveChecks;
        std::map<std::string, std::string> presented;  // notification key to request identifier
        std::optional<Uuid> appsRequest;

        void endSubscription() {
            policy.reset();
            sender = nullptr;
            renewals.clear();
            authorizationCheck.reset();
        }
    };
    DeviceState& stateFor(const std::string& device) { return deviceStates_[device]; }
    DeviceState* stateOf(const std::string& device);
    NotificationPolicy* policyOf(const std::string& device);
    const NotificationPolicy* policyOf(const std::string& device) const;
    // The selected channel's sender; null when there is none.
    const Sender* senderOf(const std::string& device) const;
    // Devices with a subscription.
    std::vector<std::string> subscribedDevices() const;
    // Drops everything kept for a device that is gone.
    void forgetDeviceState(const std::string& device);

    double now() const;
    void emit(const std::string& line) const;
    std::weak_ptr<NativeNotifications> weak() { return weak_from_this(); }
    void later(double delay, std::function<void(NativeNotifications&)> work);
    void onMain(std::function<void(NativeNotifications&)> work);
    void setStatus(const std::string& device, const std::string& status);
    void modifyDevice(const std::string& device, const std::function<void(Device&)>& change);
    std::optional<NotificationPreferences> storedPreferences(const std::string& device) const;
    // Whether the device's preferences were stored.
    bool save(const std::string& device);
    void commonTail(const std::string& device);
    void routeAuthorizationCheck(const std::string& device, const Uuid& token, const Uuid& channel);
    void removeRequest(const std::string& identifier);
    void attach(const Bytes& data, const std::string& extension, notify::Content& content, const std::string& request);
    void discardFile(const std::string& request);
    void removeStaleAttachments();
    std::optional<CurrentPresentation> current(const notify::Content& content) const;
    void respond(const Response& response);
    void respondToCompatibilityNotice(const Response& response);
    void expireActionResult(const std::string& device);
    std::optional<std::string> open(const std::string& device, const std::optional<std::string>& key);
    void applyRenewal(const std::string& device, const Uuid& channel, double now, bool& stop);

    Environment environment_;
    std::shared_ptr<notify::NotificationCenter> center_;
    bool compatibilityAuthorizationGranted_ = false;
    CompatibilityNoticeLedger compatibilityLedger_;
    std::map<std::string, LocalCompatibilityNotice> compatibilityNotices_;
    std::map<Uuid, PendingRequest> openRequests_;
    std::map<Uuid, PendingRequest> panelRequests_;
    std::map<std::string, PanelToken> panelTokens_;
    std::map<std::string, PresentedFrom> presentedFrom_;
    std::uint64_t routeOrder_ = 0;
    std::int64_t pendingPassiveLookups_ = 0;
    // Everything kept per device, in one record: a device that goes is removed in one place.
    std::map<std::string, DeviceState> deviceStates_;
    std::map<std::string, std::filesystem::path> iconFiles_;
    std::map<std::string, notify::Content> presentedContent_;
    Deadline timer_;
    bool activation_ = false;
    std::list<Deadline> oneShots_;
};

}  // namespace tandril
