#include "platform/sleep/SessionLockWatch.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>

#include "platform/dbus/DBusConnection.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"

namespace tandril {

struct SessionLockWatch::State {
    std::shared_ptr<dbus::Connection> bus;
    Queue& main;
    std::function<void()> locked, inactive;
    std::string path;
    bool lockedAtStart = false;
    std::atomic<bool> lockedNow{false};  // set on the bus worker, read on any thread
    dbus::Handle lockSignal, unlockSignal, properties;

    State(std::shared_ptr<dbus::Connection> bus, Queue& main) : bus(std::move(bus)), main(main) {}
};

namespace {

const Logger& watchLog() {
    static const Logger logger("app.tandril", "sleep");
    return logger;
}

std::string sessionObject(dbus::Connection& bus) {
    auto reply = bus.callAndWait({SessionLockWatch::service, SessionLockWatch::managerPath, "org.freedesktop.login1.Manager",
                                  "GetSessionByPID", {dbus::Value::uint32(static_cast<std::uint32_t>(::getpid()))}},
                                 5);
    if (reply.ok() && !reply.values.empty() && reply.values[0].asString()) return *reply.values[0].asString();
    const char* id = std::getenv("XDG_SESSION_ID");
    if (!id || !*id) return {};
    reply = bus.callAndWait({SessionLockWatch::service, SessionLockWatch::managerPath, "org.freedesktop.login1.Manager",
                             "GetSession", {dbus::Value::string(id)}},
                            5);
    if (reply.ok() && !reply.values.empty() && reply.values[0].asString()) return *reply.values[0].asString();
    return {};
}

}  // namespace

SessionLockWatch::SessionLockWatch(std::shared_ptr<dbus::Connection> bus, Queue& main)
    : state_(std::make_shared<State>(std::move(bus), main)) {}

SessionLockWatch::~SessionLockWatch() {
    state_->lockSignal.reset();
    state_->unlockSignal.reset();
    state_->properties.reset();
}

std::string SessionLockWatch::sessionPath() const { return state_->path; }

bool SessionLockWatch::lockedAtStart() const { return state_->lockedAtStart; }

bool SessionLockWatch::locked() const { return state_->lockedNow.load(); }

bool SessionLockWatch::start() {
    state_->locked = onLocked;
    state_->inactive = onInactive;
    if (!state_->bus || !state_->bus->connected()) {
        watchLog().notice("session manager unavailable: the session's lock is not followed");
        return false;
    }
    const std::string path = sessionObject(*state_->bus);
    if (path.empty()) {
        watchLog().notice("no login session for this process: the session's lock is not followed");
        return false;
    }
    state_->path = path;
    std::weak_ptr<State> weak = state_;
    Queue& main = state_->main;
    auto deliver = [weak, &main](bool lock) {
        if (lock)
            if (auto self = weak.lock()) self->lockedNow = true;
        main.async([weak, lock] {
            auto self = weak.lock();
            if (!self) return;
            const auto& handler = lock ? self->locked : self->inactive;
            if (handler) handler();
        });
    };
    // Only the session manager's own signals count: the match names its bus name.
    state_->lockSignal = state_->bus->subscribe({service, path, sessionInterface, "Lock"},
                                                [deliver](const dbus::Incoming&) { deliver(true); });
    state_->unlockSignal = state_->bus->subscribe({service, path, sessionInterface, "Unlock"}, [weak](const dbus::Incoming&) {
        if (auto self = weak.lock()) self->lockedNow = false;
    });
    state_->properties = state_->bus->subscribe(
        {service, path, "org.freedesktop.DBus.Properties", "PropertiesChanged"},
        [deliver, weak](const dbus::Incoming& signal) {
            if (signal.arguments.size() < 2 || !signal.arguments[0].asString() ||
                *signal.arguments[0].asString() != sessionInterface)
                return;
            const dbus::Value* hinted = signal.arguments[1].lookup("LockedHint");
            if (hinted && hinted->asBool() == true) deliver(true);
            if (hinted && hinted->asBool() == false)
                if (auto self = weak.lock()) self->lockedNow = false;
            const dbus::Value* active = signal.arguments[1].lookup("Active");
            if (active && active->asBool() == false) deliver(false);
        });
    // Screen lockers set LockedHint without the Lock signal: it is read now and followed after. The
    // read comes after the subscriptions, which the bus takes in order, so no change falls between
    // the two. A session whose lock cannot be read cannot be watched.
    auto hint = state_->bus->callAndWait({service, path, "org.freedesktop.DBus.Properties", "Get",
                                          {dbus::Value::string(sessionInterface), dbus::Value::string("LockedHint")}},
                                         5);
    const dbus::Value* hinted = hint.ok() && !hint.values.empty() ? hint.values[0].inner() : nullptr;
    const std::optional<bool> lockedNow = hinted ? hinted->asBool() : std::nullopt;
    if (!lockedNow) {
        watchLog().notice("the session's lock state cannot be read: the session's lock is not followed");
        state_->lockSignal.reset();
        state_->unlockSignal.reset();
        state_->properties.reset();
        state_->path.clear();
        return false;
    }
    state_->lockedAtStart = *lockedNow;
    if (*lockedNow) deliver(true);
    return true;
}

}  // namespace tandril
