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

dbus::MethodCall managerCall(const char* member, dbus::Value argument) {
    return {SessionLockWatch::service, SessionLockWatch::managerPath, "org.freedesktop.login1.Manager", member,
            {std::move(argument)}};
}

dbus::MethodCall byProcess() { return managerCall("GetSessionByPID", dbus::Value::uint32(static_cast<std::uint32_t>(::getpid()))); }

// The session named by $XDG_SESSION_ID, when this process's own cannot be found.
std::optional<dbus::MethodCall> byEnvironment() {
    const char* id = std::getenv("XDG_SESSION_ID");
    if (!id || !*id) return std::nullopt;
    return managerCall("GetSession", dbus::Value::string(id));
}

std::string pathOf(const dbus::Reply& reply) {
    if (reply.ok() && !reply.values.empty() && reply.values[0].asString()) return *reply.values[0].asString();
    return {};
}

dbus::MethodCall readHint(const std::string& path) {
    return {SessionLockWatch::service, path, "org.freedesktop.DBus.Properties", "Get",
            {dbus::Value::string(SessionLockWatch::sessionInterface), dbus::Value::string("LockedHint")}};
}

std::optional<bool> hintOf(const dbus::Reply& reply) {
    const dbus::Value* hinted = reply.ok() && !reply.values.empty() ? reply.values[0].inner() : nullptr;
    return hinted ? hinted->asBool() : std::nullopt;
}

std::string sessionObject(dbus::Connection& bus) {
    std::string path = pathOf(bus.callAndWait(byProcess(), 5));
    if (!path.empty()) return path;
    if (const auto call = byEnvironment()) path = pathOf(bus.callAndWait(*call, 5));
    return path;
}

void noSession() { watchLog().notice("no login session for this process: the session's lock is not followed"); }

}  // namespace

struct SessionLockWatch::Steps {
    // Reports a lock, or the seat lost, on the main queue.
    static void deliver(const std::weak_ptr<State>& weak, Queue& main, bool lock) {
        if (lock)
            if (auto self = weak.lock()) self->lockedNow = true;
        main.async([weak, lock] {
            auto self = weak.lock();
            if (!self) return;
            const auto& handler = lock ? self->locked : self->inactive;
            if (handler) handler();
        });
    }

    // Follows the session's signals. Screen lockers set LockedHint without the Lock signal, so the
    // caller reads it next: the subscriptions come first, and the bus takes them in order, so no
    // change falls between the two.
    static void follow(const std::shared_ptr<State>& state, const std::string& path) {
        state->path = path;
        std::weak_ptr<State> weak = state;
        Queue& main = state->main;
        state->lockSignal = state->bus->subscribe({service, path, sessionInterface, "Lock"},
                                                  [weak, &main](const dbus::Incoming&) { deliver(weak, main, true); });
        state->unlockSignal = state->bus->subscribe({service, path, sessionInterface, "Unlock"}, [weak](const dbus::Incoming&) {
            if (auto self = weak.lock()) self->lockedNow = false;
        });
        state->properties = state->bus->subscribe(
            {service, path, "org.freedesktop.DBus.Properties", "PropertiesChanged"}, [weak, &main](const dbus::Incoming& signal) {
                if (signal.arguments.size() < 2 || !signal.arguments[0].asString() ||
                    *signal.arguments[0].asString() != sessionInterface)
                    return;
                const dbus::Value* hinted = signal.arguments[1].lookup("LockedHint");
                if (hinted && hinted->asBool() == true) deliver(weak, main, true);
                if (hinted && hinted->asBool() == false)
                    if (auto self = weak.lock()) self->lockedNow = false;
                const dbus::Value* active = signal.arguments[1].lookup("Active");
                if (active && active->asBool() == false) deliver(weak, main, false);
            });
    }

    // The session's lock as first read: a session whose lock cannot be read cannot be watched.
    static bool settle(const std::shared_ptr<State>& state, std::optional<bool> lockedNow) {
        if (!lockedNow) {
            watchLog().notice("the session's lock state cannot be read: the session's lock is not followed");
            state->lockSignal.reset();
            state->unlockSignal.reset();
            state->properties.reset();
            state->path.clear();
            return false;
        }
        state->lockedAtStart = *lockedNow;
        if (*lockedNow) deliver(state, state->main, true);
        return true;
    }

    // Runs `step` on the main queue with the reply to `call`, while the watch lives.
    static void ask(const std::shared_ptr<State>& state, dbus::MethodCall call,
                    std::function<void(const std::shared_ptr<State>&, const dbus::Reply&)> step) {
        std::weak_ptr<State> weak = state;
        Queue& main = state->main;
        state->bus->call(
            std::move(call),
            [weak, &main, step = std::move(step)](dbus::Reply reply) {
                main.async([weak, step, reply = std::move(reply)] {
                    if (auto self = weak.lock()) step(self, reply);
                });
            },
            5);
    }

    static void followAndRead(const std::shared_ptr<State>& state, const std::string& path,
                              const std::function<void(bool)>& started) {
        follow(state, path);
        ask(state, readHint(path), [started](const std::shared_ptr<State>& self, const dbus::Reply& reply) {
            started(settle(self, hintOf(reply)));
        });
    }
};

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
        noSession();
        return false;
    }
    Steps::follow(state_, path);
    return Steps::settle(state_, hintOf(state_->bus->callAndWait(readHint(path), 5)));
}

void SessionLockWatch::start(std::function<void(bool followed)> started) {
    state_->locked = onLocked;
    state_->inactive = onInactive;
    if (!started) started = [](bool) {};
    if (!state_->bus || !state_->bus->connected()) {
        watchLog().notice("session manager unavailable: the session's lock is not followed");
        std::weak_ptr<State> weak = state_;
        state_->main.async([weak, started] {
            if (weak.lock()) started(false);
        });
        return;
    }
    Steps::ask(state_, byProcess(), [started](const std::shared_ptr<State>& self, const dbus::Reply& reply) {
        if (const std::string path = pathOf(reply); !path.empty()) return Steps::followAndRead(self, path, started);
        const auto call = byEnvironment();
        if (!call) {
            noSession();
            return started(false);
        }
        Steps::ask(self, *call, [started](const std::shared_ptr<State>& again, const dbus::Reply& named) {
            const std::string path = pathOf(named);
            if (path.empty()) {
                noSession();
                return started(false);
            }
            Steps::followAndRead(again, path, started);
        });
    });
}

}  // namespace tandril
