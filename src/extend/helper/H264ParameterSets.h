#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/common/Bytes.h"

namespace tandril::extend {

// What an SPS NAL unit says about frame reordering and buffering; all zero when not ok.
struct SpsInspection {
    bool ok = false;
    bool hasVUI = false;
    bool hasBitstreamRestriction = false;
    std::uint32_t maxNumRefFrames = 0;
    std::uint32_t maxNumReorderFrames = 0;
    std::uint32_t maxDecFrameBuffering = 0;
};

// The SPS rewrite that lets the device's decoder output every frame as soon as it is decoded: a
// bitstream restriction with no reordering and a decoded picture buffer as deep as the references.
// Fixed stack buffers; SPS NAL units (header byte and emulation prevention included) of 5 to 512 bytes.
struct H264ParameterSets {
    static constexpr std::size_t minimumSps = 5;
    static constexpr std::size_t maximumSps = 512;

    static SpsInspection inspect(ByteView sps);
    static bool isLowLatency(ByteView sps);
    // Writes the rewritten NAL unit into `out`; its length, 0 on any failure (the caller then sends
    // the encoder's SPS unchanged). `references` 0 keeps the parsed max_num_ref_frames.
    static std::size_t lowLatency(ByteView sps, std::uint8_t* out, std::size_t capacity, std::uint32_t references);

    // Emulation prevention: drop, or insert, the 0x03 after two zero bytes.
    static std::size_t unescape(ByteView escaped, std::uint8_t* out);
    static std::size_t escape(ByteView rbsp, std::uint8_t* out, std::size_t capacity);
};

}  // namespace tandril::extend
