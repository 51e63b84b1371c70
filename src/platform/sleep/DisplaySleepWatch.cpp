#include "platform/sleep/DisplaySleepWatch.h"

#include "platform/dbus/DBusConnection.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"

namespace tandril {

struct DisplaySleepWatch::State {
    std::shared_ptr<dbus::Connection> bus;
    Queue& main;
    std::function<void()> sleep;
    std::function<void()> wake;
    dbus::Handle subscription, shellSubscription;

    State(std::shared_ptr<dbus::Connection> bus, Queue& main) : bus(std::move(bus)), main(main) {}
};

DisplaySleepWatch::DisplaySleepWatch(std::shared_ptr<dbus::Connection> bus, Queue& main)
    : state_(std::make_shared<State>(std::move(bus), main)) {}

DisplaySleepWatch::~DisplaySleepWatch() {
    state_->subscription.reset();
    state_->shellSubscription.reset();
}

void DisplaySleepWatch::start() {
    state_->sleep = onScreensSleep;
    state_->wake = onScreensWake;
    if (!state_->bus->connected()) {
        Logger("app.tandril", "sleep").error("screen saver unavailable: display sleep is not followed");
        return;
    }
    std::weak_ptr<State> weak = state_;
    Queue& main = state_->main;
    // The bus worker only reads the flag; the state is used on the main queue, where it is owned.
    const auto changed = [weak, &main](const dbus::Incoming& signal) {
        if (signal.arguments.empty()) return;
        const auto active = signal.arguments[0].asBool();
        if (!active) return;
        main.async([weak, dark = *active] {
            auto self = weak.lock();
            if (!self) return;
            const auto& handler = dark ? self->sleep : self->wake;
            if (handler) handler();
        });
    };
    state_->subscription = state_->bus->subscribe({service, path, interface, "ActiveChanged"}, changed);
    // GNOME's shell announces its own screen saver, which comes up as the screens go dark, under
    // a name of its own with the same signal.
    state_->shellSubscription = state_->bus->subscribe({shellService, shellPath, shellInterface, "ActiveChanged"}, changed);
}

}  // namespace tandril
