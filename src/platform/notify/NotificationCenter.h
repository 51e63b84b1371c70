#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/Bytes.h"

// The desktop's notification centre, as the notification presenter needs it: posting requests with
// title, subtitle, body, an image attachment, actions (one of them possibly an inline text reply),
// thread, category and user information; withdrawing them; listing what is shown; the user's
// responses through a delegate; and the permission state. Completions may run on any thread.
namespace tandril::notify {

// Raw values as the settings report them (used in diagnostic lines).
enum class AuthorizationStatus : int { notDetermined = 0, denied = 1, authorized = 2, provisional = 3 };
enum class InterruptionLevel { passive, active, timeSensitive };

// The action identifiers of a click on the notification itself and of the user clearing it.
inline constexpr std::string_view defaultActionIdentifier = "default";
inline constexpr std::string_view dismissActionIdentifier = "dev.tandril.notification.dismissed";

struct Attachment {
    std::string identifier;
    std::filesystem::path file;
    bool operator==(const Attachment&) const = default;
};

// A file the centre can show as the notification's image: a PNG or JPEG that we wrote ourselves.
// Nothing when the file is missing or not such an image.
std::optional<Attachment> makeAttachment(const std::string& identifier, const std::filesystem::path& file);

struct Content {
    std::string title;
    std::string subtitle;
    std::string body;
    std::string threadIdentifier;
    std::string categoryIdentifier;
    InterruptionLevel interruptionLevel = InterruptionLevel::active;
    bool sound = false;  // the default sound
    // The app shows this notification itself (its own card): the desktop's copy is only its record,
    // and a server that pops quiet notifications up gets none, so no second popup shows beside it.
    bool recordOnly = false;
    std::map<std::string, std::string> userInfo;
    std::vector<Attachment> attachments;
    bool operator==(const Content&) const = default;
};

struct Request {
    std::string identifier;
    Content content;
    bool operator==(const Request&) const = default;
};

struct Action {
    std::string identifier;
    std::string title;
    bool textInput = false;
    std::string buttonTitle;
    std::string placeholder;
    bool authenticationRequired = false;
    bool destructive = false;
    bool foreground = false;
    std::string icon;
};

struct Category {
    std::string identifier;
    std::vector<Action> actions;
    bool customDismissAction = false;
};

struct Settings {
    AuthorizationStatus authorizationStatus = AuthorizationStatus::notDetermined;
    bool soundEnabled = false;
    bool timeSensitiveEnabled = false;
    int alertStyle = 0;  // 0 none, 1 banner, 2 alert
};

struct Error {
    std::string domain;
    int code = 0;
    std::string message;
};

struct Response {
    std::string actionIdentifier;
    Request request;
    std::optional<std::string> userText;  // only for a text-input action
};

struct PresentationOptions {
    bool banner = false;
    bool list = false;
    bool sound = false;
    bool operator==(const PresentationOptions&) const = default;
};

class Delegate {
public:
    virtual ~Delegate() = default;
    // Asked only while the application is active; the options decide how the notification shows.
    virtual void willPresent(const Request& request, std::function<void(PresentationOptions)> completion) = 0;
    virtual void didReceive(const Response& response, std::function<void()> completion) = 0;
};

class NotificationCenter {
public:
    virtual ~NotificationCenter() = default;

    virtual void setDelegate(std::weak_ptr<Delegate> delegate) = 0;
    virtual void setCategories(std::vector<Category> categories) = 0;
    virtual void getSettings(std::function<void(Settings)> completion) = 0;
    virtual void requestAuthorization(bool alert, bool sound,
                                      std::function<void(bool granted, std::optional<Error>)> completion) = 0;
    // A request whose identifier is shown replaces that notification in place.
    virtual void add(Request request, std::function<void(std::optional<Error>)> completion) = 0;
    virtual void getDelivered(std::function<void(std::vector<Request>)> completion) = 0;
    virtual void removeDelivered(const std::vector<std::string>& identifiers) = 0;
    virtual void removePending(const std::vector<std::string>& identifiers) = 0;
    virtual void removeAllDelivered() = 0;
    virtual void removeAllPending() = 0;

    // The application's active state, which the GUI reports; becoming active tells the observers,
    // as does a change of the desktop's own switches for the app where a centre follows them.
    virtual void setApplicationActive(bool active) = 0;
    virtual void onActivated(std::function<void()> observer) = 0;
    // The system's alert sound, and the system's notification settings where the desktop has them.
    virtual void playAlertSound() = 0;
    virtual bool openSystemSettings() = 0;
};

// The desktop's Focus (do-not-disturb) state. Statuses: 0 not determined, 1 restricted, 2 denied,
// 3 authorized.
class FocusStatusCenter {
public:
    virtual ~FocusStatusCenter() = default;
    virtual int authorizationStatus() const = 0;
    // Nothing when there is no answer.
    virtual std::optional<bool> isFocused() const = 0;
    virtual void requestAuthorization(std::function<void(int status)> completion) = 0;
};

// This desktop offers no readable Focus state: restricted, so the state is unknown and nobody is asked.
class UnavailableFocusStatus final : public FocusStatusCenter {
public:
    int authorizationStatus() const override { return 1; }
    std::optional<bool> isFocused() const override { return std::nullopt; }
    void requestAuthorization(std::function<void(int)> completion) override {
        if (completion) completion(1);
    }
};

}  // namespace tandril::notify
