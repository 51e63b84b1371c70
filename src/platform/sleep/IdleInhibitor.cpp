#include <algorithm>

#include "mirror/MirrorDisplayAwake.h"
#include "mirror/MirrorStatusLine.h"
#include "platform/dbus/DBusConnection.h"

namespace tandril::mirror {

namespace {

constexpr const char* service = "org.freedesktop.login1";
constexpr const char* path = "/org/freedesktop/login1";
constexpr const char* manager = "org.freedesktop.login1.Manager";
constexpr double callTimeout = 5.0;

// The session manager's idle inhibitor: held as long as we keep the descriptor it hands out.
class LogindHold final : public MirrorAwakeHold {
public:
    explicit LogindHold(Fd fd) : fd_(std::move(fd)) {}

private:
    Fd fd_;
};

class LogindAwakeBackend final : public MirrorAwakeBackend {
public:
    explicit LogindAwakeBackend(std::shared_ptr<dbus::Connection> bus) : bus_(std::move(bus)) {}

    std::unique_ptr<MirrorAwakeHold> hold(std::string_view reason) override {
        auto reply = bus_->callAndWait({service, path, manager, "Inhibit",
                                        {dbus::Value::string("idle"), dbus::Value::string("Tandril Mirror"),
                                         dbus::Value::string(std::string(reason)), dbus::Value::string("block")}},
                                       callTimeout);
        if (!reply.ok() || reply.values.empty() || reply.values[0].fd() < 0) {
            mirrorLog().error("display-awake inhibitor refused: " + (reply.error ? reply.error->message : std::string()));
            return nullptr;
        }
        return std::make_unique<LogindHold>(reply.values[0].duplicateFd());
    }

    bool listed(int pid, std::string_view reason) override {
        auto reply = bus_->callAndWait({service, path, manager, "ListInhibitors", {}}, callTimeout);
        if (!reply.ok() || reply.values.empty() || !reply.values[0].items()) return false;
        for (const auto& entry : *reply.values[0].items()) {
            const auto* fields = entry.items();
            if (!fields || fields->size() != 6) continue;
            const auto* what = (*fields)[0].asString();
            const auto* why = (*fields)[2].asString();
            const auto owner = (*fields)[5].asUint32();
            if (what && why && owner && what->find("idle") != std::string::npos && *why == reason &&
                *owner == static_cast<std::uint32_t>(pid))
                return true;
        }
        return false;
    }

private:
    std::shared_ptr<dbus::Connection> bus_;
};

}  // namespace

std::shared_ptr<MirrorAwakeBackend> defaultAwakeBackend() {
    auto bus = dbus::Connection::open(dbus::Bus::system);
    if (bus->connected()) {
        auto owner = bus->callAndWait({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "NameHasOwner", {dbus::Value::string(service)}},
                                      callTimeout);
        if (owner.ok() && !owner.values.empty() && owner.values[0].asBool() == std::optional<bool>(true))
            return std::make_shared<LogindAwakeBackend>(std::move(bus));
    }
    // No session manager to ask (a container, a machine without logind): the memory twin keeps the
    // rule working and says so once.
    mirrorLog().debug("no session manager on the system bus; display-awake requests stay in this process");
    return makeMemoryAwakeBackend();
}

}  // namespace tandril::mirror
