#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/cards/AlertCards.h"
#include "app/notifications/NotificationCards.h"
#include "app/sessions/BridgeMode.h"
#include "platform/common/Bytes.h"

namespace tandril {

class DeviceDirectory;
class MessagesModel;
class NativeNotifications;
class Queue;
struct SmsIncoming;

// Calls, missed calls, texts and mirrored notifications as alert cards, and what the user does on
// a card: answers, call-backs, replies, dismissals and opening a notification's app on the phone.
// They are the presenter's `NotificationCards`. Main queue only; the presenter and the messages
// model's callbacks hold the cards weakly.
class Cards : public NotificationCards, public std::enable_shared_from_this<Cards> {
public:
    // What runs on a device's routes, as the session side sees it.
    struct Routes {
        std::optional<std::string> usbID;  // the first plugged-in cable the device owns
        std::optional<BridgeMode> usb;     // the mode running on that cable
        std::optional<BridgeMode> wifi;    // the mode running over Wi-Fi
        bool usbEnabled = false;           // the cable's route is switched on
    };
    // What the cards ask of the rest of the app.
    struct Services {
        Queue& main;
        NativeNotifications& notifications;
        MessagesModel& messages;
        // The device directory: a device's menu name, none when it has no row.
        DeviceDirectory& devices;
        // The card's "Copy Code": true when the code went onto the clipboard.
        std::function<bool(const std::string& code)> copyCode = {};
        std::function<Routes(const std::string& device)> routes = {};
        // Starts Mirror on a route ("usb:<id>" or the device's fingerprint).
        std::function<void(const std::string& route)> activateMirror = {};
    };

    static std::shared_ptr<Cards> create(Services services);
    explicit Cards(Services services);
    Cards(const Cards&) = delete;
    Cards& operator=(const Cards&) = delete;

    // Becomes the presenter's cards and takes over the messages model's card callbacks.
    void install();
    void setPanel(AlertPanelServices services);

    // The panel's gestures on a card.
    void call(const std::string& cardID, bool answer);
    std::optional<CardConfirm> action(const std::string& cardID, const std::string& actionID);
    void reply(const std::string& cardID, const std::optional<std::string>& text);
    void clear(const std::string& cardID);
    void open(const std::string& cardID);

    // ---- NotificationCards: what the presenter hands the cards and asks of them ----
    bool showsCards() const override;
    void presented(const PresentedNotification& shown) override;
    void withdrawn(const std::string& device, const std::string& key) override;
    void pictureArrived(const std::string& device, const std::string& key, const Bytes& picture) override;
    void actionFinished(const std::string& device, const std::string& key, const std::string& word) override;
    void answerCall(const std::string& device, bool answer) override;
    void missedCall(const std::string& device, const std::string& address, const std::optional<std::string>& name,
                    bool callBack) override;
    void openMessaging(const std::string& device, const std::string& title) override;
    std::optional<std::string> openApp(const std::string& device, const std::string& key,
                                       const std::string& package) override;
    void openNote(const std::string& device, const std::string& key, const std::string& package,
                  const std::string& title, const std::string& note) override;
    void openFinished(const std::string& device, const std::string& key, const std::string& word) override;
    // Opens or fronts the messages window, on the device's conversations when one is given.
    void openMessages(const std::optional<std::string>& device);
    std::string attribution(const std::string& title, const std::string& deviceName) const;
    std::optional<Bytes> textingAppIcon(const std::string& device) const;
    // Asks the phone to open a notification's app and starts Mirror where it shows; the sentence
    // to show when that cannot happen.
    std::optional<std::string> openNotificationApp(const std::string& device, const std::string& key,
                                                   const std::string& package);

private:
    void callReported(const std::string& device, const std::string& state, const std::optional<std::string>& address,
                      const std::optional<std::string>& name);
    void missedCallReported(const std::string& device, const std::optional<std::string>& address,
                            const std::optional<std::string>& name);
    void textReported(const std::string& device, const SmsIncoming& text, const std::optional<std::string>& contact);
    std::string phoneName(const std::string& device, const std::string& fallback) const;

    Services services_;
    AlertPanelServices panel_;
};

}  // namespace tandril
