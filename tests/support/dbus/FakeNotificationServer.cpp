#include "support/dbus/FakeNotificationServer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "platform/dbus/DBusConnection.h"

namespace tandril::fake_notifications {

namespace {

constexpr const char* name = "org.freedesktop.Notifications";
constexpr const char* path = "/org/freedesktop/Notifications";

using dbus::Incoming;
using dbus::Reply;
using dbus::Value;

void settleConnection(dbus::Connection& connection) {
    connection.callAndWait({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", {}});
}

Notified parseNotify(const Incoming& call) {
    const auto& a = call.arguments;
    Notified n;
    n.application = *a[0].asString();
    n.replaces = *a[1].asUint32();
    n.icon = *a[2].asString();
    n.summary = *a[3].asString();
    n.body = *a[4].asString();
    n.actions = *a[5].asStrings();
    for (const auto& entry : *a[6].items()) {
        const auto& pair = *entry.items();
        const std::string key = *pair[0].asString();
        const Value& value = *pair[1].inner();
        if (value.type() == Value::Type::string) {
            n.textHints[key] = *value.asString();
        } else if (key == "urgency" && value.asByte()) {
            n.urgency = *value.asByte();
        } else if (key == "suppress-sound" && value.asBool()) {
            n.suppressSound = *value.asBool();
        }
    }
    return n;
}

}  // namespace

struct FakeNotificationServer::Impl {
    std::shared_ptr<dbus::Connection> connection;
    dbus::Handle object;
    std::vector<std::string> capabilities;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Notified> notified;
    std::vector<std::uint32_t> closed;
    std::uint32_t nextID = 1;

    void emit(const char* member, std::uint32_t id, Value value) {
        connection->emitSignal(path, name, member, {Value::uint32(id), std::move(value)});
    }
};

FakeNotificationServer::FakeNotificationServer(const std::string& address, std::vector<std::string> capabilities,
                                               std::uint32_t firstID, std::string serverName)
    : impl_(std::make_shared<Impl>()) {
    impl_->connection = dbus::Connection::open(address);
    impl_->capabilities = std::move(capabilities);
    impl_->nextID = firstID;
    if (!impl_->connection->connected()) throw std::runtime_error("test bus: cannot connect");
    dbus::Interface notifications{name, {}, {}};
    Impl* impl = impl_.get();
    notifications.methods["GetCapabilities"] = {"", "as", [impl](const Incoming&) {
                                                    return Reply{{Value::strings(impl->capabilities)}, {}, {}};
                                                }};
    notifications.methods["Notify"] = {"susssasa{sv}i", "u", [impl](const Incoming& call) {
                                           Notified n = parseNotify(call);
                                           {
                                               std::lock_guard lock(impl->mutex);
                                               n.id = n.replaces != 0 ? n.replaces : impl->nextID++;
                                               impl->notified.push_back(n);
                                               impl->changed.notify_all();
                                           }
                                           return Reply{{Value::uint32(n.id)}, {}, {}};
                                       }};
    notifications.methods["CloseNotification"] = {"u", "", [impl](const Incoming& call) {
                                                      const std::uint32_t id = *call.arguments[0].asUint32();
                                                      {
                                                          std::lock_guard lock(impl->mutex);
                                                          impl->closed.push_back(id);
                                                          impl->changed.notify_all();
                                                      }
                                                      impl->emit("NotificationClosed", id, Value::uint32(3));
                                                      return Reply{};
                                                  }};
    notifications.methods["GetServerInformation"] = {"", "ssss", [serverName](const Incoming&) {
                                                         return Reply{{Value::string(serverName), Value::string("tests"),
                                                                       Value::string("1"), Value::string("1.2")},
                                                                      {}, {}};
                                                     }};
    impl_->object = impl_->connection->exportObject(path, {notifications});
    if (!impl_->connection->requestNameAndWait(name)) throw std::runtime_error("test bus: name taken");
}

FakeNotificationServer::~FakeNotificationServer() {
    impl_->object.reset();
    impl_->connection.reset();
}

std::string FakeNotificationServer::uniqueName() const { return impl_->connection->uniqueName(); }

bool FakeNotificationServer::awaitNotified(std::size_t count, double seconds) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return impl_->notified.size() == count; });
}

bool FakeNotificationServer::awaitClosed(std::size_t count, double seconds) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return impl_->closed.size() == count; });
}

std::vector<Notified> FakeNotificationServer::notified() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->notified;
}

std::vector<std::uint32_t> FakeNotificationServer::closed() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->closed;
}

void FakeNotificationServer::invokeAction(std::uint32_t id, const std::string& key) {
    impl_->emit("ActionInvoked", id, Value::string(key));
}

void FakeNotificationServer::reply(std::uint32_t id, const std::string& text) {
    impl_->emit("NotificationReplied", id, Value::string(text));
}

void FakeNotificationServer::close(std::uint32_t id, std::uint32_t reason) {
    impl_->emit("NotificationClosed", id, Value::uint32(reason));
}

void FakeNotificationServer::settle() { settleConnection(*impl_->connection); }

void forgeActionInvoked(const std::string& address, std::uint32_t id, const std::string& key) {
    auto connection = dbus::Connection::open(address);
    connection->emitSignal(path, name, "ActionInvoked", {Value::uint32(id), Value::string(key)});
    settleConnection(*connection);
}

}  // namespace tandril::fake_notifications
