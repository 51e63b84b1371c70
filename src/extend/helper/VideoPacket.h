#pragma once
#include <cstdint>

#include "extend/helper/H264Encoder.h"
#include "platform/common/Bytes.h"

namespace tandril::extend {

// The video packet of one access unit: type 0x02, the presentation time in microseconds (64 bits,
// big-endian), the key frame flag, then Annex B NAL units, a key frame led by the encoder's
// parameter sets with the SPS rewritten for no reordering.
Bytes videoPacket(std::uint64_t timeUs, const H264Encoder::AccessUnit& unit, const H264Encoder& encoder);

}  // namespace tandril::extend
