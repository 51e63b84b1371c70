#include "platform/sleep/IdleInhibitor.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "platform/dbus/DBusConnection.h"
#include "platform/log/Log.h"

namespace tandril {

namespace {

constexpr const char* service = "org.freedesktop.login1";
constexpr const char* path = "/org/freedesktop/login1";
constexpr const char* manager = "org.freedesktop.login1.Manager";
constexpr double callTimeout = 5.0;

const Logger& inhibitorLog() {
    static const Logger logger("platform", "sleep");
    return logger;
}

class MemoryAwakeBackend final : public AwakeBackend, public std::enable_shared_from_this<MemoryAwakeBackend> {
public:
    class Hold final : public AwakeHold {
    public:
        Hold(std::weak_ptr<MemoryAwakeBackend> owner, std::uint64_t id) : owner_(std::move(owner)), id_(id) {}
        ~Hold() override {
            if (auto owner = owner_.lock()) owner->release(id_);
        }

    private:
        std::weak_ptr<MemoryAwakeBackend> owner_;
        std::uint64_t id_;
    };

    std::unique_ptr<AwakeHold> hold(std::string_view reason) override {
        std::lock_guard guard(mutex_);
        const std::uint64_t id = ++next_;
        holds_.emplace(id, std::string(reason));
        return std::make_unique<Hold>(weak_from_this(), id);
    }
    bool listed(int, std::string_view reason) override {
        std::lock_guard guard(mutex_);
        for (const auto& [id, text] : holds_)
            if (text == reason) return true;
        return false;
    }
    void release(std::uint64_t id) {
        std::lock_guard guard(mutex_);
        holds_.erase(id);
    }

private:
    std::mutex mutex_;
    std::uint64_t next_ = 0;
    std::map<std::uint64_t, std::string> holds_;
};

// The session manager's idle inhibitor: held as long as we keep the descriptor it hands out.
class LogindHold final : public AwakeHold {
public:
    explicit LogindHold(Fd fd) : fd_(std::move(fd)) {}

private:
    Fd fd_;
};

class LogindAwakeBackend final : public AwakeBackend {
public:
    LogindAwakeBackend(std::shared_ptr<dbus::Connection> bus, std::string who) : bus_(std::move(bus)), who_(std::move(who)) {}

    std::unique_ptr<AwakeHold> hold(std::string_view reason) override {
        auto reply = bus_->callAndWait({service, path, manager, "Inhibit",
                                        {dbus::Value::string("idle"), dbus::Value::string(who_),
                                         dbus::Value::string(std::string(reason)), dbus::Value::string("block")}},
                                       callTimeout);
        if (!reply.ok() || reply.values.empty() || reply.values[0].fd() < 0) {
            inhibitorLog().error("display-awake inhibitor refused: " + (reply.error ? reply.error->message : std::string()));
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
    std::string who_;
};

}  // namespace

std::shared_ptr<AwakeBackend> makeMemoryAwakeBackend() { return std::make_shared<MemoryAwakeBackend>(); }

std::shared_ptr<AwakeBackend> defaultAwakeBackend(std::string who) {
    auto bus = dbus::Connection::open(dbus::Bus::system);
    if (bus->connected()) {
        auto owner = bus->callAndWait({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "NameHasOwner", {dbus::Value::string(service)}},
                                      callTimeout);
        if (owner.ok() && !owner.values.empty() && owner.values[0].asBool() == std::optional<bool>(true))
            return std::make_shared<LogindAwakeBackend>(std::move(bus), std::move(who));
    }
    // No session manager to ask (a container, a machine without logind): the memory twin keeps the
    // rule working and says so once.
    inhibitorLog().debug("no session manager on the system bus; display-awake requests stay in this process");
    return makeMemoryAwakeBackend();
}

}  // namespace tandril
