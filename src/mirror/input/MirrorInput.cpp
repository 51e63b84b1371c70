#include "mirror/input/MirrorInput.h"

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

}  // namespace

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
