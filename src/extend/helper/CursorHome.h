#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/display/DisplaySystem.h"

namespace tandril::dbus {
class Connection;
class Handle;
}

namespace tandril::extend {

// Where the cursor goes back to when the real mouse is used again: a point (root pixels) on a
// display, with that display's bounds when the home was taken so a changed display is noticed.
struct CursorHome {
    bool valid = false;
    double x = 0, y = 0;
    std::uint32_t display = 0;
    display::Rect displayBounds;
    bool operator==(const CursorHome&) const = default;
};

// The home as every extend helper of the session publishes it: nine fields separated by single
// spaces, "%d %.1f %.1f %u %.1f %.1f %.1f %.1f %d" (sender's process id, point, display, its
// bounds, valid). None unless the text has exactly nine fields that all read whole.
std::string cursorHomeText(int pid, const CursorHome& home);
std::optional<std::pair<int, CursorHome>> parseCursorHome(const std::string& text);

// The homes of the extend helpers on one desktop, shared on the session bus as a signal: the
// helper whose device is touched while the cursor sits on a desktop screen holds the home, and
// every other one gives its own up. A signal counts only when the bus says its sender is the
// process its first field names, and never when that is this process.
class CursorHomeBroadcast {
public:
    static constexpr const char* path = "/dev/tandril/pellion/extend";
    static constexpr const char* interface = "dev.tandril.pellion.extend";
    static constexpr const char* member = "CursorHome";

    // `received` runs on the bus's worker thread.
    CursorHomeBroadcast(std::shared_ptr<dbus::Connection> bus, std::function<void(const CursorHome&)> received);
    ~CursorHomeBroadcast();
    CursorHomeBroadcast(const CursorHomeBroadcast&) = delete;
    CursorHomeBroadcast& operator=(const CursorHomeBroadcast&) = delete;

    void publish(const CursorHome& home);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tandril::extend
