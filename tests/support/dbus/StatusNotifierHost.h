#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dbus/DBusConnection.h"

namespace tandril::test {

// The tray of a desktop that speaks StatusNotifierItem (KDE, GNOME with its AppIndicator
// extension), as a test's stand-in on a private session bus: it owns org.kde.StatusNotifierWatcher,
// says a host is registered, records every item that registers and clicks one as the panel would.
class StatusNotifierHost {
public:
    explicit StatusNotifierHost(const std::string& busAddress);
    ~StatusNotifierHost();
    StatusNotifierHost(const StatusNotifierHost&) = delete;
    StatusNotifierHost& operator=(const StatusNotifierHost&) = delete;

    struct Item {
        std::string service;  // the bus name the item lives on
        std::string path;     // its object
    };
    // Waits until `count` items registered; the deadline only bounds a failure.
    bool awaitItems(std::size_t count, double seconds = 30) const;
    std::vector<Item> items() const;
    // A primary click on the item at `x`, `y` (org.kde.StatusNotifierItem.Activate); whether the item
    // answered (with a reply or an error of its own).
    bool activate(const Item& item, int x, int y);
    // One of the item's properties ("Title", "Status", "ToolTip"…), as the host reads them.
    dbus::Reply property(const Item& item, const std::string& name);

private:
    std::shared_ptr<dbus::Connection> connection_;
    dbus::Handle object_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<Item> items_;
};

}  // namespace tandril::test
