#include "mirror/media/MirrorAudioWire.h"

#include "platform/common/BigEndian.h"

namespace tandril::mirror::MirrorAudioWire {

std::optional<Offer> parseOffer(ByteView p) {
    if (p.size() != 8 || p[0] != offer || p[1] != 1) return std::nullopt;
    if (p[2] < 1 || p[2] > 3 || p[3] < 1 || p[3] > 2) return std::nullopt;
    const auto rate = loadBigEndian<std::uint32_t>(p.data() + 4);
    if (rate < 8000 || rate > 96000) return std::nullopt;
    return Offer{p[2], p[3], static_cast<int>(rate)};
}

std::optional<Frame> parseFrame(ByteView p) {
    if (p.size() <= 10 || p[0] != frame || p[1] != 1 || p[2] > 1) return std::nullopt;
    // Read as unsigned and reinterpreted, so a first byte of 0x80 or more gives a negative time
    // without signed overflow.
    const auto time = loadBigEndian<std::uint64_t>(p.data() + 3);
    Frame result;
    result.config = p[2] == 1;
    result.ptsUs = static_cast<std::int64_t>(time);
    result.payload.assign(p.begin() + 11, p.end());
    return result;
}

std::optional<bool> parseSoundState(ByteView p) {
    if (p.size() != 4 || p[0] != offer || p[1] != 2 || p[2] > 1 || p[3] != 0) return std::nullopt;
    return p[2] == 1;
}

Bytes controlBytes(bool enabled, std::uint8_t codec) {
    return enabled ? Bytes{control, 1, 1, codec} : Bytes{control, 1, 0, 0};
}

Bytes choiceBytes(bool on) { return {control, 2, static_cast<std::uint8_t>(on ? 1 : 0), 0}; }

Bytes pauseMediaBytes() { return {control, 3, 0, 0}; }

std::optional<std::uint8_t> choose(const Offer& o, bool allowOpus) {
    if (allowOpus && (o.codecs & opus)) return opus;
    if (o.codecs & aac) return aac;
    return std::nullopt;
}

namespace {

Bytes descriptor(std::uint8_t tag, const Bytes& body) {
    Bytes out{tag};
    std::size_t length = body.size();
    Bytes groups;
    do {
        groups.insert(groups.begin(), static_cast<std::uint8_t>(length & 0x7F));
        length >>= 7;
    } while (length > 0);
    for (std::size_t i = 0; i + 1 < groups.size(); ++i) groups[i] |= 0x80;
    out.insert(out.end(), groups.begin(), groups.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace

Bytes esds(ByteView audioSpecificConfig) {
    const Bytes specific = descriptor(0x05, Bytes(audioSpecificConfig.begin(), audioSpecificConfig.end()));
    Bytes decoderConfig{0x40, 0x15, 0x00, 0x00, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x00, 0x01, 0xF4, 0x00};
    decoderConfig.insert(decoderConfig.end(), specific.begin(), specific.end());
    Bytes body{0x00, 0x00, 0x00};
    const Bytes decoder = descriptor(0x04, decoderConfig);
    body.insert(body.end(), decoder.begin(), decoder.end());
    const Bytes sl = descriptor(0x06, Bytes{0x02});
    body.insert(body.end(), sl.begin(), sl.end());
    return descriptor(0x03, body);
}

}  // namespace tandril::mirror::MirrorAudioWire
