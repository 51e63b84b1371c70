#include "mirror/input/MirrorInput.h"

#include <algorithm>
#include <cmath>

namespace tandril::mirror {

namespace {

void putBE32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void putBE16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
Bytes head(std::uint32_t epoch, std::uint8_t op) {
    Bytes out{MirrorInputWire::type, MirrorInputWire::version};
    putBE32(out, epoch);
    out.push_back(op);
    return out;
}
Bytes pointer(std::uint32_t epoch, std::uint8_t op, MirrorInputPoint point) {
    Bytes out = head(epoch, op);
    putBE16(out, point.x);
    putBE16(out, point.y);
    return out;
}

// Rounds half away from zero into [low, high]; the value must be finite.
long roundedWithin(double value, long low, long high) {
    const double rounded = std::round(value);
    if (!(rounded >= double(low))) return low;
    if (rounded > double(high)) return high;
    return static_cast<long>(rounded);
}

MirrorInputPoint mapIntoFrame(MirrorPointF point, MirrorRectF frame) {
    const double x = (point.x - frame.x) / frame.width * 65535.0;
    const double y = (point.y - frame.y) / frame.height * 65535.0;
    return {static_cast<std::uint16_t>(roundedWithin(x, 0, 65535)),
            static_cast<std::uint16_t>(roundedWithin(y, 0, 65535))};
}

bool usable(MirrorRectF bounds, MirrorSizeF source) {
    return source.width > 0 && source.height > 0 && bounds.width > 0 && bounds.height > 0 &&
           std::isfinite(source.width) && std::isfinite(source.height) && std::isfinite(bounds.width) &&
           std::isfinite(bounds.height);
}

std::int16_t scrollAxis(double delta, double scale, double extent) {
    if (!std::isfinite(delta) || !std::isfinite(extent) || !(extent > 0)) return 0;
    const double value = delta * scale / extent * 65535.0;
    if (!std::isfinite(value)) return value > 0 ? 22937 : -22937;
    return static_cast<std::int16_t>(roundedWithin(value, -22937, 22937));
}

}  // namespace

MirrorRectF videoFrame(MirrorRectF bounds, MirrorSizeF source, MirrorRectF crop) {
    const double cw = std::max(1.0, source.width * crop.width);
    const double ch = std::max(1.0, source.height * crop.height);
    const double k = std::min(bounds.width / cw, bounds.height / ch);
    const double w = source.width * k;
    const double h = source.height * k;
    return {(bounds.width - cw * k) / 2 - crop.x * w, (bounds.height - ch * k) / 2 - crop.y * h, w, h};
}

MirrorRectF videoPixelFrame(MirrorRectF bounds, MirrorSizeF source, MirrorRectF crop, double ratio) {
    const MirrorRectF frame = videoFrame(bounds, source, crop);
    if (!(ratio > 0) || !std::isfinite(ratio)) return frame;
    const auto onGrid = [ratio](double at) { return std::round(at * ratio) / ratio; };
    const double x = onGrid(frame.x), y = onGrid(frame.y);
    return {x, y, onGrid(frame.maxX()) - x, onGrid(frame.maxY()) - y};
}

MirrorPointF mirrorPixelCentre(MirrorPointF point, double ratio) {
    if (!(ratio > 0) || !std::isfinite(ratio)) return point;
    // A place of whole device pixels comes back a hair short once divided by a ratio like 1.5.
    const auto centre = [ratio](double at) { return (std::floor(at * ratio + 1e-6) + 0.5) / ratio; };
    return {centre(point.x), centre(point.y)};
}

std::optional<MirrorInputPoint> mirrorInputPointInFrame(MirrorPointF point, MirrorRectF bounds, MirrorRectF frame) {
    if (!(bounds.width > 0) || !(bounds.height > 0) || !std::isfinite(bounds.width) || !std::isfinite(bounds.height) ||
        !bounds.contains(point))
        return std::nullopt;
    frame.x += bounds.x;
    frame.y += bounds.y;
    if (!(frame.width > 0) || !(frame.height > 0) || !frame.contains(point)) return std::nullopt;
    return mapIntoFrame(point, frame);
}

std::optional<MirrorInputPoint> mirrorInputPointClampedInFrame(MirrorPointF point, MirrorRectF bounds, MirrorRectF frame) {
    if (!(bounds.width > 0) || !(bounds.height > 0) || !std::isfinite(bounds.width) || !std::isfinite(bounds.height) ||
        !std::isfinite(point.x) || !std::isfinite(point.y))
        return std::nullopt;
    frame.x += bounds.x;
    frame.y += bounds.y;
    if (!(frame.width > 0) || !(frame.height > 0)) return std::nullopt;
    point.x = std::min(std::max(point.x, frame.x), frame.maxX());
    point.y = std::min(std::max(point.y, frame.y), frame.maxY());
    return mapIntoFrame(point, frame);
}

std::optional<MirrorInputPoint> mirrorInputPoint(MirrorPointF point, MirrorRectF bounds, MirrorSizeF source,
                                                 MirrorRectF crop) {
    if (!usable(bounds, source)) return std::nullopt;
    return mirrorInputPointInFrame(point, bounds, videoFrame(bounds, source, crop));
}

std::optional<MirrorInputPoint> mirrorInputPointClamped(MirrorPointF point, MirrorRectF bounds, MirrorSizeF source,
                                                        MirrorRectF crop) {
    if (!usable(bounds, source)) return std::nullopt;
    return mirrorInputPointClampedInFrame(point, bounds, videoFrame(bounds, source, crop));
}

std::pair<std::int16_t, std::int16_t> mirrorInputScroll(double dx, double dy, bool precise, MirrorSizeF videoSize) {
    const double scale = precise ? 1.0 : 24.0;
    return {scrollAxis(dx, scale, videoSize.width), scrollAxis(dy, scale, videoSize.height)};
}

std::optional<std::uint8_t> mirrorMouseNavigation(int buttonNumber) {
    if (buttonNumber == 2 || buttonNumber == 3) return MirrorInputWire::Navigation::back;
    return std::nullopt;
}

std::optional<MirrorInputFeatures> MirrorInputFeatures::parse(ByteView frame) {
    if (frame.size() != 3 || frame[0] != 0x7C || frame[1] != 0x01) return std::nullopt;
    return MirrorInputFeatures(frame[2]);
}

MirrorInputCapability MirrorInputCapability::parse(ByteView frame) {
    if (frame.size() != 11 || frame[0] != 0x75 || frame[1] != 0x01 || frame[2] > 4) throw MirrorInputError();
    MirrorInputCapability capability;
    capability.status = frame[2];
    capability.epoch = (std::uint32_t(frame[3]) << 24) | (std::uint32_t(frame[4]) << 16) |
                       (std::uint32_t(frame[5]) << 8) | std::uint32_t(frame[6]);
    capability.width = static_cast<std::uint16_t>((frame[7] << 8) | frame[8]);
    capability.height = static_cast<std::uint16_t>((frame[9] << 8) | frame[10]);
    if (capability.epoch == 0) throw MirrorInputError();
    if (capability.status == 1 && (capability.width == 0 || capability.height == 0)) throw MirrorInputError();
    return capability;
}

bool MirrorInputPresentation::typingHintApplies() const {
    return available() && features && features->keys() && !features->compose() && !features->keyboardEnabled();
}

std::optional<std::string> MirrorInputPresentation::hint() const {
    if (capability) {
        switch (capability->status) {
        case 0:
        case 4: return "View only";
        case 2: return "Unlock Android";
        case 3: return "Duzu is using input";
        default: break;
        }
    }
    if (typingHintApplies()) return "Typing works best with Tandril Keyboard";
    return std::nullopt;
}

std::optional<std::string> MirrorInputPresentation::hintSteps() const {
    if (capability) {
        switch (capability->status) {
        case 0: return "On Android, open Settings › Accessibility › Installed apps › Tandril Input and turn it on. If it’s already on, turn it off and on again.";
        case 4: return "On Android, share the entire screen instead of a single app.";
        case 2: return "Enter your PIN on the Android itself. Android hides its PIN pad from your Mac, so it looks blank here.";
        case 3: return "Stop Duzu on your Mac to control Android here.";
        default: break;
        }
    }
    if (typingHintApplies()) return "On Android, open Tandril › Permissions › Tandril Keyboard and turn it on. It’s used only while your Mac is typing.";
    return std::nullopt;
}

namespace MirrorPointerStream {

bool startsAtSystemGestureEdge(MirrorInputPoint point) {
    return point.x <= 2620 || point.x > 62914 || point.y < 3277 || point.y > 62258;
}

bool shouldSendMove(double lastSent, double now) { return now - lastSent >= moveInterval; }

}  // namespace MirrorPointerStream

namespace MirrorInputWire {

Bytes command(std::uint32_t epoch, std::uint8_t op, ByteView body) {
    Bytes out = head(epoch, op);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes tap(std::uint32_t epoch, MirrorInputPoint at, bool secondary) {
    Bytes out = pointer(epoch, opTap, at);
    putBE16(out, secondary ? 600 : 50);
    return out;
}

Bytes drag(std::uint32_t epoch, MirrorInputPoint from, MirrorInputPoint to, double duration) {
    long ms = 50;
    if (duration == INFINITY) ms = 1000;
    else if (std::isfinite(duration)) ms = roundedWithin(duration * 1000.0, 50, 1000);
    Bytes out = pointer(epoch, opDrag, from);
    putBE16(out, to.x);
    putBE16(out, to.y);
    putBE16(out, static_cast<std::uint16_t>(ms));
    return out;
}

Bytes scroll(std::uint32_t epoch, MirrorInputPoint at, std::int16_t dx, std::int16_t dy) {
    Bytes out = pointer(epoch, opScroll, at);
    putBE16(out, static_cast<std::uint16_t>(dx));
    putBE16(out, static_cast<std::uint16_t>(dy));
    return out;
}

std::optional<Bytes> text(std::uint32_t epoch, std::string_view value) {
    if (value.empty() || value.size() > 1024 || value.find('\0') != std::string_view::npos) return std::nullopt;
    Bytes out = head(epoch, opText);
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes navigation(std::uint32_t epoch, std::uint8_t action) {
    Bytes out = head(epoch, opNavigation);
    out.push_back(action);
    return out;
}

Bytes pointerDown(std::uint32_t epoch, MirrorInputPoint at) { return pointer(epoch, opPointerDown, at); }
Bytes pointerMove(std::uint32_t epoch, MirrorInputPoint to) { return pointer(epoch, opPointerMove, to); }
Bytes pointerUp(std::uint32_t epoch, MirrorInputPoint at) { return pointer(epoch, opPointerUp, at); }

Bytes edit(std::uint32_t epoch, std::uint8_t code, bool shift) {
    Bytes out = head(epoch, opEdit);
    out.push_back(code);
    out.push_back(shift ? 1 : 0);
    return out;
}

std::optional<Bytes> compose(std::uint32_t epoch, std::string_view text) {
    if (text.size() >= 1024 || text.find('\0') != std::string_view::npos) return std::nullopt;
    Bytes out = head(epoch, opCompose);
    out.push_back(0x00);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

Bytes key(std::uint32_t epoch, std::uint16_t code, std::uint8_t modifiers) {
    Bytes out = head(epoch, opKey);
    putBE16(out, code);
    out.push_back(modifiers);
    return out;
}

Bytes action(std::uint32_t epoch, std::uint8_t value) {
    Bytes out = head(epoch, opAction);
    out.push_back(value);
    return out;
}

}  // namespace MirrorInputWire

}  // namespace tandril::mirror
