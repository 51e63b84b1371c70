#include "mirror/media/mic/MirrorMicWire.h"

namespace tandril {

bool MirrorMicWire::parseFrameInto(ByteView payload, std::vector<float>& out) {
    if (payload.size() < headerBytes + 2) return false;
    const std::size_t n = payload.size() - headerBytes;
    if (n % 2 != 0 || n / 2 > maxSamples) return false;
    if (payload[0] != frame || payload[1] != 0x01) return false;
    out.resize(n / 2);
    const std::uint8_t* bytes = payload.data() + headerBytes;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i]) |
                                                     static_cast<std::uint16_t>(bytes[2 * i + 1] << 8));
        out[i] = static_cast<float>(value) / 32768.0f;
    }
    return true;
}

std::optional<std::vector<float>> MirrorMicWire::parseFrame(ByteView payload) {
    std::vector<float> samples;
    if (!parseFrameInto(payload, samples)) return std::nullopt;
    return samples;
}

}  // namespace tandril
