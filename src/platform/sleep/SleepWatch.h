#pragma once
#include <functional>
#include <memory>

#include "platform/dispatch/Clock.h"

namespace tandril {

class Queue;
namespace dbus {
class Connection;
}

// The machine's sleep and wake as the session manager announces them. While awake the watch holds
// a delay inhibitor, so the suspend waits until the will-sleep handler has run (at most
// `delayLimit`); it takes a fresh one on wake.
class SleepWatch {
public:
    static constexpr Seconds delayLimit = 3;
    static constexpr const char* service = "org.freedesktop.login1";
    static constexpr const char* path = "/org/freedesktop/login1";
    static constexpr const char* manager = "org.freedesktop.login1.Manager";

    SleepWatch(std::shared_ptr<dbus::Connection> bus, Queue& main);
    ~SleepWatch();
    SleepWatch(const SleepWatch&) = delete;
    SleepWatch& operator=(const SleepWatch&) = delete;

    // Main queue; set before start().
    std::function<void()> onWillSleep;
    std::function<void()> onDidWake;

    // Subscribes to the announcements and takes the delay inhibitor.
    void start();
    // Whether the delay inhibitor is held now.
    bool holdsDelay() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tandril
