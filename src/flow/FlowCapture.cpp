#include "flow/FlowCapture.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/common/BigEndian.h"
#include "platform/input/KeyMapping.h"

namespace tandril::flow {

namespace {

std::int32_t clamp32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

void put32(Bytes& out, std::uint32_t value) {
    std::uint8_t bytes[4];
    storeBigEndian(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

}  // namespace

std::int64_t FlowScrollEvent::lineDelta() const {
    if (unit == Unit::line || wheel1 == 0) return wheel1;
    const std::int64_t lines = std::max<std::int64_t>(1, std::abs(static_cast<std::int64_t>(wheel1)) / 10);
    return wheel1 > 0 ? lines : -lines;
}

std::optional<FlowMouseNavigation> flowMouseNavigation(input::TapEventType type, int button) {
    if (type != input::TapEventType::buttonUp) return std::nullopt;
    if (button == 3) return FlowMouseNavigation::back;
    if (button == 4) return FlowMouseNavigation::forward;
    return std::nullopt;
}

bool FlowCursorLease::acquire(Point at, input::InputTap& effects) {
    if (active || needsRestoration()) return false;
    if (effects.associate(false) != 0) return false;
    disconnected = true;
    if (effects.hideCursor() == 0) {
        hidden = true;
        anchor = at;
        if (effects.warp(at) == 0) {
            active = true;
            return true;
        }
    }
    restore(effects);
    return false;
}

bool FlowCursorLease::restore(input::InputTap& effects) {
    active = false;
    if (anchor && effects.warp(*anchor) == 0) anchor.reset();
    if (disconnected && effects.associate(true) == 0) disconnected = false;
    if (hidden && effects.showCursor() == 0) hidden = false;
    return !needsRestoration();
}

bool FlowCursorLease::maintain(Point at, input::InputTap& effects) const {
    if (!active || !anchor) return false;
    if (at == *anchor) return true;
    return effects.warp(*anchor) == 0;
}

std::uint8_t modifierMask(std::uint32_t macFlags) {
    return modifierBits(macFlags) & (ModifierBits::shift | ModifierBits::control | ModifierBits::option |
                                     ModifierBits::command | ModifierBits::capsLock);
}

std::optional<Bytes> flowMouseButtonPacket(FlowButtonEvent event, int buttonNumber, bool sharedArrangement) {
    using E = FlowButtonEvent;
    switch (event) {
        case E::leftDown: return Bytes{0x02, 0, 1};
        case E::leftUp: return Bytes{0x02, 0, 0};
        case E::rightDown: return Bytes{0x02, 1, 1};
        case E::rightUp: return Bytes{0x02, 1, 0};
        case E::otherDown:
        case E::otherUp:
            if (sharedArrangement) return std::nullopt;
            return Bytes{0x02, static_cast<std::uint8_t>(std::clamp(buttonNumber, 0, 255)),
                         event == E::otherDown ? std::uint8_t(1) : std::uint8_t(0)};
        case E::notAButton: break;
    }
    return std::nullopt;
}

std::optional<Bytes> mouseButtonPacket(bool down, int button, bool sharedArrangement) {
    using E = FlowButtonEvent;
    const E event = button == 0 ? (down ? E::leftDown : E::leftUp)
                    : button == 1 ? (down ? E::rightDown : E::rightUp)
                                  : (down ? E::otherDown : E::otherUp);
    return flowMouseButtonPacket(event, button, sharedArrangement);
}

bool isBackNavigation(bool down, int button) {
    return flowMouseNavigation(down ? input::TapEventType::buttonDown : input::TapEventType::buttonUp, button) ==
           FlowMouseNavigation::back;
}

Bytes backPacket(std::uint32_t epoch, std::optional<std::uint32_t> generation) {
    Bytes out{0x0B};
    put32(out, epoch);
    put32(out, generation.value_or(0));
    out.insert(out.end(), {0x00, MacKeyCode::escape, 1, 0});
    return out;
}

Bytes motionPacket(std::int32_t dx, std::int32_t dy) {
    Bytes out{0x01};
    put32(out, static_cast<std::uint32_t>(dx));
    put32(out, static_cast<std::uint32_t>(dy));
    return out;
}

std::optional<Bytes> takeMotion(std::int64_t& pendingDX, std::int64_t& pendingDY) {
    if (pendingDX == 0 && pendingDY == 0) return std::nullopt;
    const std::int32_t dx = clamp32(pendingDX), dy = clamp32(pendingDY);
    pendingDX -= dx;
    pendingDY -= dy;
    return motionPacket(dx, dy);
}

Bytes rawKeyPacket(std::uint16_t keyCode, std::uint8_t state, std::uint8_t modifiers) {
    return Bytes{0x04, static_cast<std::uint8_t>(keyCode >> 8), static_cast<std::uint8_t>(keyCode), state, modifiers};
}

Bytes lineScrollPacket(std::int64_t horizontal, std::int64_t vertical) {
    Bytes out{0x03};
    put32(out, static_cast<std::uint32_t>(clamp32(horizontal)));
    put32(out, static_cast<std::uint32_t>(clamp32(vertical)));
    return out;
}

namespace FlowScroll {

Point points(double dx, double dy, bool precise) {
    const double scale = precise ? 1 : pointsPerLine;
    auto axis = [&](double v) { return std::isfinite(v) ? std::clamp(v * scale, -maximumPoints, maximumPoints) : 0.0; };
    return {axis(dx), axis(dy)};
}

std::optional<Bytes> Carry::packet(Point p) {
    const double ux = x + p.x * unitsPerPoint, uy = y + p.y * unitsPerPoint;
    const double rx = std::round(ux), ry = std::round(uy);
    x = ux - rx;
    y = uy - ry;
    if (rx == 0 && ry == 0) return std::nullopt;
    Bytes out{opcode};
    put32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(rx)));
    put32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(ry)));
    return out;
}

}  // namespace FlowScroll

}  // namespace tandril::flow
