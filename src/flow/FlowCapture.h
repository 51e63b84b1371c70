#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "flow/FlowGeometry.h"
#include "platform/common/Bytes.h"
#include "platform/input/InputTap.h"

// What the session does with the desktop's input while the pointer is on the device: the cursor
// lease, and the packets of motion, buttons, scrolling and keys.
namespace tandril::flow {

// Holds the desktop's cursor while the pointer is on the device: taken from the other clients,
// hidden and parked. Each step that fails stays marked, so a later restore retries it.
struct FlowCursorLease {
    bool active = false;
    bool disconnected = false;
    bool hidden = false;
    std::optional<Point> anchor;

    bool needsRestoration() const { return disconnected || hidden || anchor.has_value(); }
    bool acquire(Point at, input::InputTap& effects);
    bool restore(input::InputTap& effects);
    bool maintain(Point at, input::InputTap& effects) const;
};

// A scroll of the desktop as the tap describes it: wheel clicks in lines, or a smooth scroll in
// pixels (precise). The first wheel is vertical, the second horizontal.
struct FlowScrollEvent {
    enum class Unit { pixel, line };
    Unit unit = Unit::line;
    std::int32_t wheel1 = 0, wheel2 = 0;

    double scrollingDeltaX() const { return wheel2; }
    double scrollingDeltaY() const { return wheel1; }
    bool precise() const { return unit == Unit::pixel; }
    // The whole lines of the vertical wheel; a smooth scroll counts at least one line each way.
    std::int64_t lineDelta() const;
};

// What the extra buttons' releases do on the device: button 3 goes back, button 4 forward.
enum class FlowMouseNavigation { back, forward };
std::optional<FlowMouseNavigation> flowMouseNavigation(input::TapEventType type, int button);

// Moves and drags (one event type here), as against buttons, scrolls and keys.
inline bool flowIsPointerMotion(input::TapEventType type) { return type == input::TapEventType::pointerMoved; }

// The modifier byte: Shift 1, Control 2, Option 4, Command 8, Caps Lock 16.
std::uint8_t modifierMask(std::uint32_t macFlags);

// A pointer event as the button packet sees it: the left and right buttons by name, every other
// button as an "other" button with its number, anything else as no button event.
enum class FlowButtonEvent { leftDown, leftUp, rightDown, rightUp, otherDown, otherUp, notAButton };
// The 0x02 packet of a button event, or none (the other buttons in the shared arrangement, and
// events that are no button event).
std::optional<Bytes> flowMouseButtonPacket(FlowButtonEvent event, int buttonNumber, bool sharedArrangement);
// The same for the tap's buttons: 0 is the left button, 1 the right one.
std::optional<Bytes> mouseButtonPacket(bool down, int button, bool sharedArrangement);
// The back button's release names the device's back action.
bool isBackNavigation(bool down, int button);
// A leased key-down packet of Escape: the device's back action.
Bytes backPacket(std::uint32_t epoch, std::optional<std::uint32_t> generation);

Bytes motionPacket(std::int32_t dx, std::int32_t dy);
// Takes what fits in 32 bits from the pending motion; the rest waits for the next packet.
std::optional<Bytes> takeMotion(std::int64_t& pendingDX, std::int64_t& pendingDY);
Bytes rawKeyPacket(std::uint16_t keyCode, std::uint8_t state, std::uint8_t modifiers);
Bytes lineScrollPacket(std::int64_t horizontal, std::int64_t vertical);

namespace FlowScroll {
inline constexpr std::uint8_t opcode = 0x13;
inline constexpr double pointsPerLine = 24;
inline constexpr double unitsPerPoint = 16;
inline constexpr double maximumPoints = 4096;

Point points(double dx, double dy, bool precise);

// The scroll distance not yet sent, in 1/16 point.
struct Carry {
    double x = 0, y = 0;
    std::optional<Bytes> packet(Point points);
    void reset() { x = y = 0; }
};
}  // namespace FlowScroll

}  // namespace tandril::flow
