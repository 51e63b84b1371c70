#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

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
};

namespace MirrorPointerStream {
inline constexpr double moveInterval = 1.0 / 60.0;
bool startsAtSystemGestureEdge(MirrorInputPoint point);
bool shouldSendMove(double lastSent, double now);
}  // namespace MirrorPointerStream

// Encoders of the Mac-to-device input command (76 01 epoch op body).
namespace MirrorInputWire {
inline constexpr std::uint8_t type = 0x76;
inline constexpr std::uint8_t version = 1;
inline constexpr std::uint8_t opEdit = 5;
inline constexpr std::uint8_t opCompose = 7;
inline constexpr std::uint8_t opKey = 8;
inline constexpr std::uint8_t opAction = 9;
inline constexpr std::uint8_t opPointerDown = 10;
inline constexpr std::uint8_t opPointerMove = 11;
inline constexpr std::uint8_t opPointerUp = 12;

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
