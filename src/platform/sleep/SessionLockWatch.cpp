#include "platform/sleep/SessionLockWatch.h"

#include <atomic>
#include <optional>

#include "platform/dbus/DBusConnection.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/sleep/LoginSessionLookup.h"

namespace tandril {

struct SessionLockWatch::State {
    std::shared_ptr<dbus::Connection> bus, shell;
    Queue& main;
    std::function<void()> locked, inactive;
    std::string path;
    bool lockedAtStart = false;
    // Set on the bus workers, read on any thread: the session manager's word, and the shell's.
    std::atomic<bool> lockedNow{false}, shieldUp{false};
    dbus::Handle lockSignal, unlockSignal, properties, shieldSignal;

    State(std::shared_ptr<dbus::Connection> bus, Queue& main, std::shared_ptr<dbus::Connection> shell)
        : bus(std::move(bus)), shell(std::move(shell)), main(main) {}
    void forget() {
        lockSignal.reset();
        unlockSignal.reset();
        properties.reset();
        shieldSignal.reset();
    }
};

namespace {

const Logger& watchLog() {
    static const Logger logger("app.tandril", "sleep");
    return logger;
}

dbus::MethodCall readHint(const std::string& path) {
    return {SessionLockWatch::service, path, "org.freedesktop.DBus.Properties", "Get",
            {dbus::Value::string(SessionLockWatch::sessionInterface), dbus::Value::string("LockedHint")}};
}

std::optional<bool> hintOf(const dbus::Reply& reply) {
    const dbus::Value* hinted = reply.ok() && !reply.values.empty() ? reply.values[0].inner() : nullptr;
    return hinted ? hinted->asBool() : std::nullopt;
}

void noSession() { watchLog().notice("no login session for this process: the session's lock is not followed"); }

dbus::MethodCall readShield() {
    return {SessionLockWatch::shieldService, SessionLockWatch::shieldPath, SessionLockWatch::shieldInterface, "GetActive", {}};
}

// Whether the shell's shield is up; false where no shell serves one, none where one does and
// gives no answer.
std::optional<bool> shieldOf(const dbus::Reply& reply) {
    if (reply.ok()) return !reply.values.empty() ? reply.values[0].asBool() : std::nullopt;
    if (reply.error->name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        reply.error->name == "org.freedesktop.DBus.Error.NameHasNoOwner")
        return false;
    return std::nullopt;
}

}  // namespace

struct SessionLockWatch::Steps {
    // Reports a lock, or the seat lost, on the main queue.
    static void deliver(const std::weak_ptr<State>& weak, Queue& main, bool lock) {
        main.async([weak, lock] {
            auto self = weak.lock();
            if (!self) return;
            const auto& handler = lock ? self->locked : self->inactive;
            if (handler) handler();
        });
    }

    static void sessionLocked(const std::weak_ptr<State>& weak, Queue& main) {
        if (auto self = weak.lock()) self->lockedNow = true;
        deliver(weak, main, true);
    }

    // Follows the session's signals. Screen lockers set LockedHint without the Lock signal, so the
    // caller reads it next: the subscriptions come first, and the bus takes them in order, so no
    // change falls between the two.
    static void follow(const std::shared_ptr<State>& state, const std::string& path) {
        state->path = path;
        std::weak_ptr<State> weak = state;
        Queue& main = state->main;
        state->lockSignal = state->bus->subscribe({service, path, sessionInterface, "Lock"},
                                                  [weak, &main](const dbus::Incoming&) { sessionLocked(weak, main); });
        state->unlockSignal = state->bus->subscribe({service, path, sessionInterface, "Unlock"}, [weak](const dbus::Incoming&) {
            if (auto self = weak.lock()) self->lockedNow = false;
        });
        if (state->shell && state->shell->connected())
            state->shieldSignal = state->shell->subscribe(
                {shieldService, shieldPath, shieldInterface, "ActiveChanged"}, [weak, &main](const dbus::Incoming& signal) {
                    const auto up = signal.arguments.empty() ? std::nullopt : signal.arguments[0].asBool();
                    if (!up) return;
                    if (auto self = weak.lock()) self->shieldUp = *up;
                    if (*up) deliver(weak, main, true);
                });
        state->properties = state->bus->subscribe(
            {service, path, "org.freedesktop.DBus.Properties", "PropertiesChanged"}, [weak, &main](const dbus::Incoming& signal) {
                if (signal.arguments.size() < 2 || !signal.arguments[0].asString() ||
                    *signal.arguments[0].asString() != sessionInterface)
                    return;
                const dbus::Value* hinted = signal.arguments[1].lookup("LockedHint");
                if (hinted && hinted->asBool() == true) sessionLocked(weak, main);
                if (hinted && hinted->asBool() == false)
                    if (auto self = weak.lock()) self->lockedNow = false;
                const dbus::Value* active = signal.arguments[1].lookup("Active");
                if (active && active->asBool() == false) deliver(weak, main, false);
            });
    }

    // The session's lock and the shell's shield as first read: a lock that cannot be read cannot
    // be watched.
    static bool settle(const std::shared_ptr<State>& state, std::optional<bool> lockedNow, std::optional<bool> shieldUp) {
        if (!lockedNow || !shieldUp) {
            watchLog().notice(!lockedNow ? "the session's lock state cannot be read: the session's lock is not followed"
                                         : "the shell does not say whether its lock screen is up: the session's lock is not followed");
            state->forget();
            state->path.clear();
            return false;
        }
        if (*lockedNow) state->lockedNow = true;
        if (*shieldUp) state->shieldUp = true;
        state->lockedAtStart = *lockedNow || *shieldUp;
        if (state->lockedAtStart) deliver(state, state->main, true);
        return true;
    }

    static bool followsShield(const std::shared_ptr<State>& state) { return state->shell && state->shell->connected(); }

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
            const auto hint = hintOf(reply);
            if (!followsShield(self)) return started(settle(self, hint, false));
            std::weak_ptr<State> weak = self;
            Queue& main = self->main;
            self->shell->call(
                readShield(),
                [weak, &main, started, hint](dbus::Reply shield) {
                    main.async([weak, started, hint, shield = std::move(shield)] {
                        if (auto again = weak.lock()) started(settle(again, hint, shieldOf(shield)));
                    });
                },
                5);
        });
    }
};

SessionLockWatch::SessionLockWatch(std::shared_ptr<dbus::Connection> bus, Queue& main, std::shared_ptr<dbus::Connection> shell)
    : state_(std::make_shared<State>(std::move(bus), main, std::move(shell))) {}

SessionLockWatch::~SessionLockWatch() { state_->forget(); }

std::string SessionLockWatch::sessionPath() const { return state_->path; }

bool SessionLockWatch::lockedAtStart() const { return state_->lockedAtStart; }

bool SessionLockWatch::locked() const { return state_->lockedNow.load() || state_->shieldUp.load(); }

bool SessionLockWatch::start() {
    state_->locked = onLocked;
    state_->inactive = onInactive;
    if (!state_->bus || !state_->bus->connected()) {
        watchLog().notice("session manager unavailable: the session's lock is not followed");
        return false;
    }
    const auto found = LoginSessionLookup::find(*state_->bus, 5);
    const std::string path = found ? found->path : std::string();
    if (path.empty()) {
        noSession();
        return false;
    }
    Steps::follow(state_, path);
    const auto hint = hintOf(state_->bus->callAndWait(readHint(path), 5));
    const auto shield = Steps::followsShield(state_) ? shieldOf(state_->shell->callAndWait(readShield(), 5)) : false;
    return Steps::settle(state_, hint, shield);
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
    std::weak_ptr<State> weak = state_;
    Queue& main = state_->main;
    const LoginSessionLookup::Ask ask = [weak, &main](dbus::MethodCall call, std::function<void(const dbus::Reply&)> answered) {
        const auto self = weak.lock();
        if (!self) return;
        self->bus->call(
            std::move(call),
            [weak, &main, answered = std::move(answered)](dbus::Reply reply) {
                main.async([weak, answered, reply = std::move(reply)] {
                    if (weak.lock()) answered(reply);
                });
            },
            5);
    };
    LoginSessionLookup::find(ask, [weak, started](std::optional<FoundLoginSession> found) {
        const auto self = weak.lock();
        if (!self) return;
        if (!found) {
            noSession();
            return started(false);
        }
        Steps::followAndRead(self, found->path, started);
    });
}

}  // namespace tandril
