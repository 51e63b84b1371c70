#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/common/Bytes.h"

namespace tandril::mirror {

// What the device's input service can do, from its 0x7C report.
struct MirrorInputFeatures {
    std::uint8_t flags = 0;

    MirrorInputFeatures() = default;
    explicit MirrorInputFeatures(std::uint8_t raw) : flags(raw & 0x7F) {}
    // Exactly 7C 01 flags; anything else is no features.
    static std::optional<MirrorInputFeatures> parse(ByteView frame);

    bool keys() const { return flags & 0x01; }
    bool compose() const { return flags & 0x02; }
    bool keyboardEnabled() const { return flags & 0x04; }
    bool canSend() const { return flags & 0x08; }
    bool clipboardOff() const { return flags & 0x10; }
    bool phoneDecidesReturn() const { return flags & 0x20; }
    bool pointer() const { return flags & 0x40; }
    friend bool operator==(const MirrorInputFeatures&, const MirrorInputFeatures&) = default;
};

// A malformed or contradictory input capability.
class MirrorInputError : public std::runtime_error {
public:
    MirrorInputError() : std::runtime_error("invalid input capability") {}
};

// The device's input readiness and screen, from its 0x75 report.
struct MirrorInputCapability {
    std::uint8_t status = 0;  // 1: ready
    std::uint32_t epoch = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    // Exactly 11 bytes 75 01 status epoch width height; throws MirrorInputError otherwise.
    static MirrorInputCapability parse(ByteView frame);
    friend bool operator==(const MirrorInputCapability&, const MirrorInputCapability&) = default;
};

// What the input UI may show and whether commands may be sent.
struct MirrorInputPresentation {
    std::optional<MirrorInputCapability> capability;
    bool ready = false;
    std::uint64_t session = 0;
    std::optional<MirrorInputFeatures> features;

    friend bool operator==(const MirrorInputPresentation&, const MirrorInputPresentation&) = default;
    // The same capability, readiness and session; features do not count.
    bool hasSameTarget(const MirrorInputPresentation& other) const {
        return capability == other.capability && ready == other.ready && session == other.session;
    }
    bool available() const { return ready && capability && capability->status == 1; }
    std::optional<std::string> hint() const;
    std::optional<std::string> hintSteps() const;

private:
    bool typingHintApplies() const;
};

struct MirrorInputPoint {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    friend bool operator==(const MirrorInputPoint&, const MirrorInputPoint&) = default;
};

// Geometry of a view in its own logical pixels: origin at the top-left corner, y growing downwards.
struct MirrorPointF {
    double x = 0;
    double y = 0;
};
struct MirrorSizeF {
    double width = 0;
    double height = 0;
};
struct MirrorRectF {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool contains(MirrorPointF p) const { return p.x >= x && p.x <= maxX() && p.y >= y && p.y <= maxY(); }
    friend bool operator==(const MirrorRectF&, const MirrorRectF&) = default;
};
// The crop of the whole picture, in unit coordinates of the picture (top-left origin).
inline constexpr MirrorRectF mirrorFullCrop{0, 0, 1, 1};

// Where the whole device picture lies in a view of these bounds so that the crop is fitted and
// centred; relative to the bounds' origin.
MirrorRectF videoFrame(MirrorRectF bounds, MirrorSizeF source, MirrorRectF crop);
// `videoFrame` on the screen's pixel grid, `ratio` device pixels to a view unit: each edge moved to
// the nearest whole device pixel of a view whose origin lies on one. The picture is painted at this
// rectangle and points are mapped through it, so a point maps to the phone pixel drawn under it.
MirrorRectF videoPixelFrame(MirrorRectF bounds, MirrorSizeF source, MirrorRectF crop, double ratio);
// The device point under a view point; none outside the bounds or the picture.
std::optional<MirrorInputPoint> mirrorInputPoint(MirrorPointF point, MirrorRectF bounds, MirrorSizeF source,
                                                 MirrorRectF crop);
// The same, with a point off the picture first moved to its nearest edge (drags that leave the view).
std::optional<MirrorInputPoint> mirrorInputPointClamped(MirrorPointF point, MirrorRectF bounds, MirrorSizeF source,
                                                        MirrorRectF crop);
// The centre of the device pixel a pointer at `point` is on (a pointer's place is a whole device
// pixel, and the phone pixel drawn there is the one under that pixel's centre).
MirrorPointF mirrorPixelCentre(MirrorPointF point, double ratio);
// Both against a frame of the whole picture already placed (relative to the bounds' origin).
std::optional<MirrorInputPoint> mirrorInputPointInFrame(MirrorPointF point, MirrorRectF bounds, MirrorRectF frame);
std::optional<MirrorInputPoint> mirrorInputPointClampedInFrame(MirrorPointF point, MirrorRectF bounds, MirrorRectF frame);
// Scroll deltas in device units: precise deltas are points, wheel deltas lines of 24 points; each
// axis at most 35 % of the device's extent; anything not finite gives 0.
std::pair<std::int16_t, std::int16_t> mirrorInputScroll(double dx, double dy, bool precise, MirrorSizeF videoSize);
// Mouse buttons 2 and 3 (middle and back) go Back; numbered as the window system counts them from 0.
std::optional<std::uint8_t> mirrorMouseNavigation(int buttonNumber);

namespace MirrorPointerStream {
inline constexpr std::uint16_t sideEdge = 2621;
inline constexpr std::uint16_t verticalEdge = 3277;
inline constexpr double moveInterval = 1.0 / 60.0;
bool startsAtSystemGestureEdge(MirrorInputPoint point);
bool shouldSendMove(double lastSent, double now);
}  // namespace MirrorPointerStream

// Encoders of the Mac-to-device input command (76 01 epoch op body).
namespace MirrorInputWire {
inline constexpr std::uint8_t type = 0x76;
inline constexpr std::uint8_t version = 1;
inline constexpr std::uint8_t opTap = 1;
inline constexpr std::uint8_t opDrag = 2;
inline constexpr std::uint8_t opScroll = 3;
inline constexpr std::uint8_t opText = 4;
inline constexpr std::uint8_t opNavigation = 6;
inline constexpr std::uint8_t opEdit = 5;
inline constexpr std::uint8_t opCompose = 7;
inline constexpr std::uint8_t opKey = 8;
inline constexpr std::uint8_t opAction = 9;
inline constexpr std::uint8_t opPointerDown = 10;
inline constexpr std::uint8_t opPointerMove = 11;
inline constexpr std::uint8_t opPointerUp = 12;

// Navigation actions and device actions the window sends.
namespace Navigation {
inline constexpr std::uint8_t back = 1, home = 2, recents = 3;
}
namespace Action {
inline constexpr std::uint8_t copy = 1, cut = 2, paste = 3, selectAll = 4, undo = 5, redo = 6, send = 7,
                              returnKey = 8, shiftReturn = 9;
}

// The header 76 01 epoch op, then the body.
Bytes command(std::uint32_t epoch, std::uint8_t op, ByteView body);
// A press of 600 ms when secondary, else 50 ms.
Bytes tap(std::uint32_t epoch, MirrorInputPoint at, bool secondary);
// The duration in seconds becomes 50 to 1000 ms; a duration that is not finite counts as the
// nearest bound (NaN as the shortest).
Bytes drag(std::uint32_t epoch, MirrorInputPoint from, MirrorInputPoint to, double duration);
Bytes scroll(std::uint32_t epoch, MirrorInputPoint at, std::int16_t dx, std::int16_t dy);
// Nothing when the text is empty, longer than 1024 bytes or holds a NUL.
std::optional<Bytes> text(std::uint32_t epoch, std::string_view text);
Bytes navigation(std::uint32_t epoch, std::uint8_t action);
Bytes pointerDown(std::uint32_t epoch, MirrorInputPoint at);
Bytes pointerMove(std::uint32_t epoch, MirrorInputPoint to);
Bytes pointerUp(std::uint32_t epoch, MirrorInputPoint at);
Bytes edit(std::uint32_t epoch, std::uint8_t code, bool shift = false);
// Nothing when the text is 1024 bytes or longer or holds a NUL.
std::optional<Bytes> compose(std::uint32_t epoch, std::string_view text);
Bytes key(std::uint32_t epoch, std::uint16_t code, std::uint8_t modifiers);
Bytes action(std::uint32_t epoch, std::uint8_t action);
}  // namespace MirrorInputWire

}  // namespace tandril::mirror
