#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/notify/NotificationCenter.h"

namespace tandril::notify {

// The desktop's own switches for this app's notifications, where the desktop keeps them.
class DesktopAppSwitches {
public:
    struct State {
        bool enabled = true;   // notifications allowed at all
        bool sounds = true;    // sound alerts allowed
        bool banners = true;   // shown as banners, not only listed
        bool operator==(const State&) const = default;
    };
    virtual ~DesktopAppSwitches() = default;
    virtual State state() const = 0;
    // `observer` runs, on any thread, after a switch has changed.
    virtual void onChanged(std::function<void()> observer) = 0;
};

// The desktop notification server (org.freedesktop.Notifications) on the D-Bus session bus, through
// the bus binding (platform/dbus). All bus traffic runs on the binding's worker thread, so no call
// blocks the caller; completions and the delegate's calls arrive on that thread, in the order the
// requests were made. A reachable server counts as authorized, unless the desktop's own switch for
// the app turns its notifications off (denied); an unreachable bus as not determined, and posting
// then fails with an error. A change of those switches tells the activation observers, who read
// the settings again.
//
// Shown requests are kept in our own registry (identifier to server id), so a re-post replaces the
// shown notification and the delivered list is ours. The registry belongs to one server: when the
// service name changes owner (the server restarted) it starts empty. Only the server's own signals
// count as the user's actions. Text replies use the server's inline reply where it offers one
// ("inline-reply"); images go as "image-path" of a file we wrote. The body is escaped when the
// server parses body markup; the title is plain text for every server.
class DBusNotificationCenter final : public NotificationCenter {
public:
    struct Options {
        // A bus address; the session bus of the environment when absent.
        std::optional<std::string> address;
        std::string applicationName = "Tandril";
        // The system alert sound, supplied by the GUI toolkit when there is one.
        std::function<void()> alertSound;
        // The launcher entry's name without ".desktop", which is also the name of the app's
        // installed icon (the notifications' app icon); none when empty.
        std::string desktopEntry;
        // The desktop's switches for the app, where it has them: they decide the authorization and
        // the sound setting. Without them notifications and their sounds are allowed.
        std::shared_ptr<DesktopAppSwitches> switches;
    };

    DBusNotificationCenter();
    explicit DBusNotificationCenter(Options options);
    ~DBusNotificationCenter() override;
    DBusNotificationCenter(const DBusNotificationCenter&) = delete;
    DBusNotificationCenter& operator=(const DBusNotificationCenter&) = delete;

    void setDelegate(std::weak_ptr<Delegate> delegate) override;
    void setCategories(std::vector<Category> categories) override;
    void getSettings(std::function<void(Settings)> completion) override;
    void requestAuthorization(bool alert, bool sound,
                              std::function<void(bool, std::optional<Error>)> completion) override;
    void add(Request request, std::function<void(std::optional<Error>)> completion) override;
    void getDelivered(std::function<void(std::vector<Request>)> completion) override;
    void removeDelivered(const std::vector<std::string>& identifiers) override;
    void removePending(const std::vector<std::string>& identifiers) override;
    void removeAllDelivered() override;
    void removeAllPending() override;
    void setApplicationActive(bool active) override;
    void onActivated(std::function<void()> observer) override;
    void playAlertSound() override;
    bool openSystemSettings() override;

    // Waits until the worker has connected and read the server's capabilities (for tests and
    // diagnostics); false when the bus or the server cannot be reached.
    bool waitUntilReady();
    std::set<std::string> capabilities();
    // The delegate and the categories set so far, for whoever installs a delegate in front of them.
    std::weak_ptr<Delegate> delegate() const;
    std::vector<Category> categories() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// Text for a server that parses body markup: "&", "<", ">", quotes written as entities.
std::string escapeMarkup(const std::string& text);

}  // namespace tandril::notify
