#pragma once
// What the notification settings views read and call: the presenter's published devices, Mac
// permission and pending requests, and its preference operations. The app passes the presenter
// through `presenterSource`; tests may give a source of their own.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/notifications/NativeNotifications.h"
#include "platform/observable/Signal.h"

namespace tandril {

class NotificationSettingsSource {
public:
    using Device = NativeNotifications::Device;
    virtual ~NotificationSettingsSource() = default;

    virtual const std::map<std::string, Device>& devices() const = 0;
    virtual const std::string& permission() const = 0;
    virtual bool authorized() const = 0;
    virtual bool requesting(const std::string& device) const = 0;
    // Heard after any of the values above changes; the views rebuild from them.
    virtual std::vector<Connection> observe(std::function<void()> changed) = 0;

    virtual void setEnabled(const std::string& device, bool on) = 0;
    virtual void setPreviews(const std::string& device, bool on) = 0;
    virtual void setOnlyChosen(const std::string& device, bool on) = 0;
    virtual void setConversations(const std::string& device, bool on) = 0;
    virtual void setAllowed(const std::string& device, const std::string& package, bool allowed) = 0;
    virtual void setBlocked(const std::string& device, const std::string& package, bool blocked) = 0;
    virtual void requestApps(const std::string& device) = 0;
    virtual void openSettings() = 0;
};

// The app's one presenter as a source; the source keeps it alive.
std::shared_ptr<NotificationSettingsSource> presenterSource(std::shared_ptr<NativeNotifications> presenter);

}  // namespace tandril
