#pragma once
#include <functional>
#include <memory>

namespace tandril {

class Queue;
namespace dbus {
class Connection;
}

// The screens going dark and lighting up again while the machine stays awake, as the desktop's
// screen saver announces it (ActiveChanged of org.freedesktop.ScreenSaver on the session bus, or of
// org.gnome.ScreenSaver, GNOME's shell's own).
class DisplaySleepWatch {
public:
    static constexpr const char* service = "org.freedesktop.ScreenSaver";
    static constexpr const char* path = "/org/freedesktop/ScreenSaver";
    static constexpr const char* interface = "org.freedesktop.ScreenSaver";
    static constexpr const char* shellService = "org.gnome.ScreenSaver";
    static constexpr const char* shellPath = "/org/gnome/ScreenSaver";
    static constexpr const char* shellInterface = "org.gnome.ScreenSaver";

    DisplaySleepWatch(std::shared_ptr<dbus::Connection> bus, Queue& main);
    ~DisplaySleepWatch();
    DisplaySleepWatch(const DisplaySleepWatch&) = delete;
    DisplaySleepWatch& operator=(const DisplaySleepWatch&) = delete;

    // Main queue; set before start().
    std::function<void()> onScreensSleep;
    std::function<void()> onScreensWake;

    void start();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tandril
