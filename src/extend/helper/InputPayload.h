#pragma once
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/common/Bytes.h"
#include "platform/display/DisplaySystem.h"

namespace tandril::extend {

// One input packet from the device (touches, gestures, keys, text), decoded. Only the fields of
// its kind are set; the rest stay zero. `text` points into the packet and lives only as long as it.
struct InputPayload {
    enum class Kind : std::uint8_t {
        pointer = 0x10,
        directScroll = 0x11,
        systemGesture = 0x12,
        text = 0x13,
        key = 0x14,
        touchPhase = 0x16,
        fling = 0x18,
        pinch = 0x19,
    };
    enum class PointerAction : std::uint8_t { move = 0, press = 1, drag = 2, release = 3 };

    static constexpr std::size_t maximumText = 1024;
    static constexpr std::int32_t maximumFlingSpeed = 100'000;
    static constexpr std::uint16_t maximumKeyCode = 126;

    Kind kind = Kind::pointer;
    PointerAction action = PointerAction::move;
    std::uint8_t button = 0;  // 0 primary, 1 secondary
    std::uint16_t x = 0, y = 0;  // 0 at the picture's left or top edge, 65535 at the right or bottom
    std::int16_t scrollDX = 0, scrollDY = 0;
    std::uint8_t gesture = 0;  // 1 to 4
    std::uint16_t keyCode = 0;
    std::uint8_t modifiers = 0;  // bit 0 Shift, 1 Control, 2 Option, 3 Command
    std::uint8_t touchPhase = 0;  // 0 ended, 1 began, 2 cancelled
    std::int32_t flingVX = 0, flingVY = 0;  // scroll pixels per second
    std::uint8_t pinchPhase = 0;  // 1 began, 2 changed, 3 ended
    double pinchScale = 0;
    ByteView text;

    // None for an empty packet, an unknown kind, a wrong length or a field out of range.
    static std::optional<InputPayload> parse(ByteView packet);
    // The bound of a length-prefixed payload: one kind byte and at most 1024 bytes of text.
    static std::optional<std::uint32_t> parseLength(ByteView fourBytes);
};

// A device point re-expressed over the part of the picture that shows the display (`content`, in
// units of the picture); none when the rectangle is unusable or the point lies outside it.
std::optional<std::pair<std::uint16_t, std::uint16_t>> remapContentPoint(std::uint16_t x, std::uint16_t y,
                                                                          const display::Rect& content);
// A device point on the display's bounds: 0 the first pixel and 65535 the last of each axis.
std::pair<double, double> mapInputPoint(std::uint16_t x, std::uint16_t y, const display::Rect& bounds);

}  // namespace tandril::extend
