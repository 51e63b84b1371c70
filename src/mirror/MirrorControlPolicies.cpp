#include "mirror/MirrorControlPolicies.h"

#include <algorithm>


namespace tandril::mirror {

namespace {

bool equals(ByteView frame, const Bytes& expected) {
    return std::equal(frame.begin(), frame.end(), expected.begin(), expected.end());
}

bool validCause(std::string_view text) {
    if (text.empty() || text.size() > MirrorPeerLivenessPolicy::maximumCause) return false;
    if (text[0] < 'a' || text[0] > 'z') return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

}  // namespace

bool MirrorLivenessOfferPolicy::accept(ByteView frame) {
    if (frame.empty() || frame[0] < 0x70 || frame[0] > 0x74) return false;
    if (!enabled && equals(frame, offer)) {
        enabled = true;
        return true;
    }
    throw MirrorControlError();
}

std::optional<MirrorPeerEnd> mirrorPeerEndFromRaw(std::uint8_t raw) {
    if (raw < 1 || raw > 3) return std::nullopt;
    return static_cast<MirrorPeerEnd>(raw);
}

const char* name(MirrorPeerEnd end) {
    switch (end) {
    case MirrorPeerEnd::stopped: return "stopped";
    case MirrorPeerEnd::left: return "left";
    case MirrorPeerEnd::failed: return "failed";
    }
    return "failed";
}

Bytes MirrorPeerLivenessPolicy::goodbye(MirrorPeerEnd end) {
    return {0x7F, 0x01, 0x02, static_cast<std::uint8_t>(end)};
}

MirrorPeerLivenessPolicy::Event MirrorPeerLivenessPolicy::receive(ByteView frame, bool livenessEnabled) {
    if (frame.size() < 2 || frame[0] != type || frame[1] != 0x01) throw MirrorControlError();
    if (frame.size() == 2) {
        if (acknowledged) throw MirrorControlError();
        if (!livenessEnabled) return Event{Event::Kind::ignore, {}, {}};
        acknowledged = true;
        return Event{Event::Kind::acknowledge, {}, {}};
    }
    if (!acknowledged) throw MirrorControlError();
    if (frame.size() == 3 && frame[2] == 0x01) return Event{Event::Kind::pong, {}, {}};
    if (frame.size() >= 4 && frame[2] == 0x02) {
        auto end = mirrorPeerEndFromRaw(frame[3]);
        if (!end) throw MirrorControlError();
        if (frame.size() == 4) return Event{Event::Kind::goodbye, *end, std::nullopt};
        // The cause rule admits ASCII only, so any byte above 0x7F (valid UTF-8 or not) fails it
        // without decoding.
        std::string cause = asString(frame.subspan(4));
        if (!validCause(cause)) throw MirrorControlError();
        return Event{Event::Kind::goodbye, *end, std::move(cause)};
    }
    throw MirrorControlError();
}

std::optional<Bytes> MirrorLockStatePolicy::receive(ByteView frame) {
    if (frame.size() != 3 || frame[0] != 0x77 || frame[1] != 0x01) throw MirrorControlError();
    switch (frame[2]) {
    case 0:
        if (negotiated) throw MirrorControlError();
        negotiated = true;
        return reply;
    case 2:
        if (!negotiated || (state != State::awaitingState && state != State::active)) throw MirrorControlError();
        state = State::locked;
        return std::nullopt;
    case 3:
        if (!negotiated || (state != State::awaitingState && state != State::locked)) throw MirrorControlError();
        state = State::active;
        return std::nullopt;
    case 4:
        if (!negotiated || state == State::consentRequired) throw MirrorControlError();
        state = State::consentRequired;
        return std::nullopt;
    default: throw MirrorControlError();
    }
}

}  // namespace tandril::mirror
