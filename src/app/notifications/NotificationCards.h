#pragma once
#include <optional>
#include <string>

#include "platform/common/Bytes.h"

namespace tandril {

// A mirrored notification as the presenter hands it to be shown as a card.
struct PresentedNotification {
    std::string device;
    std::string key;
    std::string package;
    std::string title;
    std::string subtitle;
    std::string body;
    std::optional<Bytes> icon;
    std::optional<Bytes> avatar;
    bool canReply = false;
    bool canDismiss = false;
    std::optional<std::string> code;
    bool operator==(const PresentedNotification&) const = default;
};

// What the presenter hands the alert cards and asks of them, without seeing them: whether a
// panel shows cards now, a notification shown, withdrawn or given its picture, the phone's word on
// a card's action or open, a call answered or declined and a missed call's call-back or message
// from the desktop's notification, and what opening a notification does on this computer: the
// messages window for a texting app, the app on the phone (the sentence to show when that cannot
// happen) and the note a card then shows. A notification is its device and key. The alert cards
// answer it. Main queue only.
class NotificationCards {
public:
    virtual ~NotificationCards() = default;

    // Whether a panel shows cards: a notification then comes as a card, silent at the desktop.
    virtual bool showsCards() const = 0;
    virtual void presented(const PresentedNotification& shown) = 0;
    virtual void withdrawn(const std::string& device, const std::string& key) = 0;
    virtual void pictureArrived(const std::string& device, const std::string& key, const Bytes& picture) = 0;
    // The phone's word ("sent", "failed", "stale", "timeout"...) on a card's reply or dismissal.
    virtual void actionFinished(const std::string& device, const std::string& key, const std::string& word) = 0;
    virtual void answerCall(const std::string& device, bool answer) = 0;
    virtual void missedCall(const std::string& device, const std::string& address,
                            const std::optional<std::string>& name, bool callBack) = 0;
    virtual void openMessaging(const std::string& device, const std::string& title) = 0;
    virtual std::optional<std::string> openApp(const std::string& device, const std::string& key,
                                               const std::string& package) = 0;
    virtual void openNote(const std::string& device, const std::string& key, const std::string& package,
                          const std::string& title, const std::string& note) = 0;
    // The phone's word on opening a notification's app.
    virtual void openFinished(const std::string& device, const std::string& key, const std::string& word) = 0;
};

}  // namespace tandril
