#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/common/Bytes.h"

namespace tandril::mirror {

// The video format description built from one SPS and PPS pair: the sets as they came (without
// start codes), the coded picture size after cropping, and a 4-byte NAL length prefix.
struct MirrorVideoFormat {
    Bytes sps;
    Bytes pps;
    int width = 0;
    int height = 0;
    std::uint8_t profile = 0;
    std::uint8_t compatibility = 0;
    std::uint8_t level = 0;
    // What a slice header needs to be read under this SPS.
    int log2MaxFrameNum = 4;
    bool separateColourPlane = false;
    bool gapsInFrameNumAllowed = false;
    static constexpr int nalLengthSize = 4;

    // The "avcC" record a decoder takes as its configuration.
    Bytes decoderConfiguration() const;
};

// Why a pair of parameter sets gave no format; the value is printed as a signed status.
enum class MirrorVideoFormatStatus : int {
    ok = 0,
    invalidSPS = -12710,
    invalidPPS = -12711,
    unsupportedSize = -12712,
};

struct MirrorVideoFormatResult {
    MirrorVideoFormatStatus status = MirrorVideoFormatStatus::ok;
    std::shared_ptr<const MirrorVideoFormat> format;
};

// The largest picture side accepted: beyond any phone screen, and small enough that one picture
// cannot ask the decoder for gigabytes.
inline constexpr int mirrorMaximumPictureSide = 8192;

// The start of a coded slice's header.
struct MirrorSliceHeader {
    bool idr = false;
    bool reference = false;  // nal_ref_idc != 0
    std::uint32_t frameNum = 0;
};
// Reads a slice NAL (type 1 or 5, header byte included) under `format`; none when it does not parse.
std::optional<MirrorSliceHeader> readMirrorSliceHeader(ByteView nal, const MirrorVideoFormat& format);

// Reads the SPS fields the format needs (profile, level, size, cropping) and checks that both sets
// parse; never reads outside the given bytes.
MirrorVideoFormatResult makeMirrorVideoFormat(ByteView sps, ByteView pps);

}  // namespace tandril::mirror
