#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

// The desktop's pointer and keyboard for a helper that hands them to a device: every motion, button,
// scroll and key of the session observed, and while handed off taken from every other client
// (swallowed), the cursor hidden and parked. Coordinates are global points, origin at the top left
// of the main display, y down; buttons, key codes and modifier flags are in Mac terms (KeyMapping).
namespace tandril::input {

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

enum class TapEventType { pointerMoved, buttonDown, buttonUp, scroll, keyDown, keyUp, modifiersChanged };

struct TapEvent {
    TapEventType type = TapEventType::pointerMoved;
    Point location;              // where the pointer is now
    std::int64_t dx = 0, dy = 0;  // motion in whole device units, positive right and down
    int button = 0;              // 0 left, 1 right, 2 middle, 3 back, 4 forward, 5 and up others
    std::int32_t linesX = 0, linesY = 0;  // scroll in lines; y positive scrolls up, x positive left
    std::uint16_t keyCode = 0;   // Mac virtual key code
    std::uint32_t flags = 0;     // Mac modifier flags held with the event
};

// Each operation returns 0 on success, else an error code of the backing system.
class InputTap {
public:
    virtual ~InputTap() = default;
    // Called on the thread that owns the tap (the main thread) for each event, in order.
    std::function<void(const TapEvent&)> handler;
    // An application window came to the front: the process id its window names, none when it
    // names none. On the same thread as the handler.
    std::function<void(std::optional<int> pid)> activated;

    // false: pointer and keyboard are taken from every other client (events still reach the
    // handler); true: given back.
    virtual int associate(bool attached) = 0;
    virtual int hideCursor() = 0;
    virtual int showCursor() = 0;
    // Moves the cursor without producing a motion event.
    virtual int warp(Point to) = 0;
    virtual std::optional<Point> location() = 0;
    // Presses and releases a key for the desktop after the pointer came back (a switcher shortcut
    // that the taken keyboard swallowed).
    virtual void replayKey(std::uint16_t macKeyCode) = 0;
    // While the pointer is taken, true leaves the keyboard to a window of this process that takes
    // it itself (the typing panel), false takes it back; key events still reach the handler.
    virtual int shareKeyboard(bool shared) = 0;
    // The window in front and the process its window names (0 when it names none); none when no
    // window is in front.
    virtual std::optional<std::pair<std::uint64_t, int>> frontWindow() = 0;
    // Asks the window manager to bring a window to the front.
    virtual void activateWindow(std::uint64_t window) = 0;
};

}  // namespace tandril::input
