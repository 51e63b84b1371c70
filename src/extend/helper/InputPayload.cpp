#include "extend/helper/InputPayload.h"

#include <algorithm>
#include <cmath>

#include "platform/common/BigEndian.h"

namespace tandril::extend {
namespace {

std::uint16_t u16(ByteView p, std::size_t at) { return loadBigEndian<std::uint16_t>(p.data() + at); }
std::int16_t s16(ByteView p, std::size_t at) { return static_cast<std::int16_t>(u16(p, at)); }
std::int32_t s32(ByteView p, std::size_t at) { return static_cast<std::int32_t>(loadBigEndian<std::uint32_t>(p.data() + at)); }

bool speed(std::int32_t v) { return v >= -InputPayload::maximumFlingSpeed && v <= InputPayload::maximumFlingSpeed; }

}  // namespace

std::optional<InputPayload> InputPayload::parse(ByteView p) {
    if (p.empty()) return std::nullopt;
    InputPayload out;
    const std::size_t n = p.size();
    switch (p[0]) {
    case 0x10:
        if (n != 7 || p[1] > 3 || p[2] > 1) return std::nullopt;
        out.kind = Kind::pointer;
        out.action = static_cast<PointerAction>(p[1]);
        out.button = p[2];
        out.x = u16(p, 3), out.y = u16(p, 5);
        break;
    case 0x11:
        if (n != 9) return std::nullopt;
        out.kind = Kind::directScroll;
        out.scrollDX = s16(p, 1), out.scrollDY = s16(p, 3);
        out.x = u16(p, 5), out.y = u16(p, 7);
        break;
    case 0x12:
        if (n != 2 || p[1] < 1 || p[1] > 4) return std::nullopt;
        out.kind = Kind::systemGesture;
        out.gesture = p[1];
        break;
    case 0x13:
        if (n < 2 || n > 1 + maximumText) return std::nullopt;
        out.kind = Kind::text;
        out.text = p.subspan(1);
        break;
    case 0x14:
        if (n != 4 || u16(p, 1) > maximumKeyCode || p[3] > 15) return std::nullopt;
        out.kind = Kind::key;
        out.keyCode = u16(p, 1);
        out.modifiers = p[3];
        break;
    case 0x16:
        if (n != 2 || p[1] > 2) return std::nullopt;
        out.kind = Kind::touchPhase;
        out.touchPhase = p[1];
        break;
    case 0x18:
        if (n != 13 || !speed(s32(p, 1)) || !speed(s32(p, 5))) return std::nullopt;
        out.kind = Kind::fling;
        out.flingVX = s32(p, 1), out.flingVY = s32(p, 5);
        out.x = u16(p, 9), out.y = u16(p, 11);
        break;
    case 0x19:
        if (n != 8 || p[1] < 1 || p[1] > 3) return std::nullopt;
        out.kind = Kind::pinch;
        out.pinchPhase = p[1];
        out.pinchScale = s16(p, 2) / 10000.0;
        out.x = u16(p, 4), out.y = u16(p, 6);
        break;
    default:
        return std::nullopt;
    }
    return out;
}

std::optional<std::uint32_t> InputPayload::parseLength(ByteView four) {
    if (four.size() != 4) return std::nullopt;
    const auto length = loadBigEndian<std::uint32_t>(four.data());
    if (length < 1 || length > 1 + maximumText) return std::nullopt;
    return length;
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> remapContentPoint(std::uint16_t x, std::uint16_t y,
                                                                          const display::Rect& r) {
    constexpr double tolerance = 1.000001;
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) || !std::isfinite(r.height) || r.x < 0 ||
        r.y < 0 || !(r.width > 0) || !(r.height > 0) || r.x + r.width > tolerance || r.y + r.height > tolerance)
        return std::nullopt;
    const double px = x / 65535.0, py = y / 65535.0;
    if (px < r.x || px > r.x + r.width || py < r.y || py > r.y + r.height) return std::nullopt;
    auto scale = [](double v) { return static_cast<std::uint16_t>(std::round(std::clamp(v, 0.0, 1.0) * 65535)); };
    return std::pair{scale((px - r.x) / r.width), scale((py - r.y) / r.height)};
}

std::pair<double, double> mapInputPoint(std::uint16_t x, std::uint16_t y, const display::Rect& b) {
    if (!(b.width > 0) || !(b.height > 0)) return {b.x, b.y};
    return {b.x + (b.width - 1) * x / 65535.0, b.y + (b.height - 1) * y / 65535.0};
}

}  // namespace tandril::extend
