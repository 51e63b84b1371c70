#pragma once
#include <cstdint>
#include <optional>

#include "platform/common/Bytes.h"

namespace tandril::mirror {

// The phone's sound packets inside the mirror lane, and the Mac's audio control packets. Every
// function is pure; a refused packet gives no result.
namespace MirrorAudioWire {

inline constexpr std::uint8_t frame = 0x79;
inline constexpr std::uint8_t offer = 0x7A;
inline constexpr std::uint8_t control = 0x7B;
inline constexpr std::uint8_t opus = 1;
inline constexpr std::uint8_t aac = 2;

struct Offer {
    std::uint8_t codecs = 0;
    int channels = 0;
    int sampleRate = 0;
    friend bool operator==(const Offer&, const Offer&) = default;
};

struct Frame {
    bool config = false;
    std::int64_t ptsUs = 0;
    Bytes payload;
    friend bool operator==(const Frame&, const Frame&) = default;
};

std::optional<Offer> parseOffer(ByteView packet);
std::optional<Frame> parseFrame(ByteView packet);
std::optional<bool> parseSoundState(ByteView packet);

Bytes controlBytes(bool enabled, std::uint8_t codec);
Bytes choiceBytes(bool on);
Bytes pauseMediaBytes();

std::optional<std::uint8_t> choose(const Offer& offer, bool allowOpus);

// The MPEG-4 ES_Descriptor wrapping an AAC AudioSpecificConfig, from its tag on.
Bytes esds(ByteView audioSpecificConfig);

}  // namespace MirrorAudioWire
}  // namespace tandril::mirror
