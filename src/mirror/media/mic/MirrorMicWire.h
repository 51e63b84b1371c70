#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/common/Bytes.h"

namespace tandril::MirrorMicWire {

// One microphone frame: type 0x7D, version 1, eight bytes of the phone's own, then 1 to 4,800
// mono signed 16-bit little-endian samples at 48 kHz.
inline constexpr std::uint8_t frame = 0x7D;
inline constexpr std::size_t maxSamples = 4800;
inline constexpr std::size_t headerBytes = 10;

// The samples as floats (value / 32768), or nothing when the payload is not a frame.
std::optional<std::vector<float>> parseFrame(ByteView payload);
// The same into `out` (resized; its capacity is kept); false when the payload is not a frame.
bool parseFrameInto(ByteView payload, std::vector<float>& out);

}  // namespace tandril::MirrorMicWire
