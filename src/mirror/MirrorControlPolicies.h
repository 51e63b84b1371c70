#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/common/Bytes.h"

// The three optional agreements the device negotiates on a mirror lane: control liveness
// (0x70-0x74), two-way liveness (0x7F) and lock state (0x77). Each policy decides one frame and
// either changes its own state or throws MirrorControlError, leaving the state as it was.
namespace tandril::mirror {

class MirrorControlError : public std::runtime_error {
public:
    MirrorControlError() : std::runtime_error("refused control frame") {}
};

struct MirrorLivenessOfferPolicy {
    static inline const Bytes offer{0x70, 0x01};
    static inline const Bytes acknowledgement{0x71, 0x01};
    static inline const Bytes heartbeat{0x72, 0x01};
    static inline const Bytes stop{0x73, 0x01};
    static inline const Bytes stopped{0x74, 0x01};
    static constexpr double interval = 3.0;

    bool enabled = false;

    // True when the offer was newly accepted; false for frames outside 0x70-0x74. Throws for every
    // other frame of the range.
    bool accept(ByteView frame);
};

enum class MirrorPeerEnd : std::uint8_t { stopped = 1, left = 2, failed = 3 };
std::optional<MirrorPeerEnd> mirrorPeerEndFromRaw(std::uint8_t raw);
const char* name(MirrorPeerEnd end);

struct MirrorPeerLivenessPolicy {
    static constexpr std::uint8_t type = 0x7F;
    static constexpr double interval = 1.0;
    static constexpr double timeout = 5.0;
    static constexpr std::size_t maximumCause = 48;
    static inline const Bytes offer{0x7F, 0x01};
    static inline const Bytes acknowledgement{0x7F, 0x01};
    static inline const Bytes pong{0x7F, 0x01, 0x01};
    static Bytes goodbye(MirrorPeerEnd end);

    struct Event {
        enum class Kind { goodbye, acknowledge, ignore, pong };
        Kind kind = Kind::ignore;
        MirrorPeerEnd end = MirrorPeerEnd::stopped;  // goodbye only
        std::optional<std::string> cause;             // goodbye only
        friend bool operator==(const Event& a, const Event& b) {
            if (a.kind != b.kind) return false;
            return a.kind != Kind::goodbye || (a.end == b.end && a.cause == b.cause);
        }
    };

    bool acknowledged = false;

    Event receive(ByteView frame, bool livenessEnabled);
};

struct MirrorLockStatePolicy {
    enum class State { awaitingState, active, locked, consentRequired };
    static inline const Bytes reply{0x77, 0x01, 0x01};

    bool negotiated = false;
    State state = State::awaitingState;

    bool paused() const { return state == State::locked || state == State::consentRequired; }
    bool retainOnEOF() const { return negotiated && state == State::consentRequired; }

    // The reply to send (only for the hello), or nothing; throws for a refused frame.
    std::optional<Bytes> receive(ByteView frame);
};

}  // namespace tandril::mirror
