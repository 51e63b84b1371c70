#include "support/dbus/StatusNotifierHost.h"

#include <chrono>
#include <stdexcept>

namespace tandril::test {

namespace {
constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* watcherPath = "/StatusNotifierWatcher";
constexpr const char* itemInterface = "org.kde.StatusNotifierItem";
}  // namespace

StatusNotifierHost::StatusNotifierHost(const std::string& busAddress) : connection_(dbus::Connection::open(busAddress)) {
    if (!connection_->connected()) throw std::runtime_error("the tray stand-in cannot reach its bus");
    dbus::Interface watcher{watcherName, {}, {}};
    watcher.methods["RegisterStatusNotifierItem"] = {"s", "", [this](const dbus::Incoming& call) {
        // An item names either its bus name or, as Qt does, only its object path on the caller.
        const std::string* named = call.arguments.empty() ? nullptr : call.arguments[0].asString();
        Item item{call.sender, "/StatusNotifierItem"};
        if (named && !named->empty() && named->front() == '/') item.path = *named;
        else if (named && !named->empty()) item.service = *named;
        {
            std::lock_guard hold(lock_);
            items_.push_back(item);
        }
        changed_.notify_all();
        connection_->emitSignal(watcherPath, watcherName, "StatusNotifierItemRegistered",
                                {dbus::Value::string(item.service + item.path)});
        return dbus::Reply{};
    }};
    watcher.methods["RegisterStatusNotifierHost"] = {"s", "", [](const dbus::Incoming&) { return dbus::Reply{}; }};
    watcher.properties["IsStatusNotifierHostRegistered"] = {"b", [] { return dbus::Value::boolean(true); }, {}};
    watcher.properties["ProtocolVersion"] = {"i", [] { return dbus::Value::int32(0); }, {}};
    watcher.properties["RegisteredStatusNotifierItems"] = {"as", [this] {
        std::lock_guard hold(lock_);
        std::vector<std::string> names;
        for (const auto& item : items_) names.push_back(item.service + item.path);
        return dbus::Value::strings(names);
    }, {}};
    object_ = connection_->exportObject(watcherPath, {watcher});
    if (!connection_->requestNameAndWait(watcherName)) throw std::runtime_error("the tray stand-in cannot own its name");
}

StatusNotifierHost::~StatusNotifierHost() {
    object_.reset();
    connection_->releaseName(watcherName);
}

bool StatusNotifierHost::awaitItems(std::size_t count, double seconds) const {
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, std::chrono::duration<double>(seconds), [&] { return items_.size() >= count; });
}

std::vector<StatusNotifierHost::Item> StatusNotifierHost::items() const {
    std::lock_guard hold(lock_);
    return items_;
}

bool StatusNotifierHost::activate(const Item& item, int x, int y) {
    const auto reply =
        connection_->callAndWait({item.service, item.path, itemInterface, "Activate", {dbus::Value::int32(x), dbus::Value::int32(y)}});
    // An error the item sent itself is its answer too; the bus's and the deadline's are not.
    return reply.ok() || (!reply.sender.empty() && reply.sender != "org.freedesktop.DBus");
}

dbus::Reply StatusNotifierHost::property(const Item& item, const std::string& name) {
    return connection_->callAndWait({item.service, item.path, "org.freedesktop.DBus.Properties", "Get",
                                     {dbus::Value::string(itemInterface), dbus::Value::string(name)}});
}

}  // namespace tandril::test
