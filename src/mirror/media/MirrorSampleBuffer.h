#pragma once
#include <cstdint>
#include <memory>

#include "mirror/media/MirrorVideoFormat.h"

namespace tandril::mirror {

// One ready-to-display sample: the access unit's NAL units (parameter sets left out), each behind
// a 4-byte big-endian length, with the format it decodes under and its presentation time over
// timescale 1,000,000. Shared, never changed after it is made.
struct MirrorSampleBuffer {
    static constexpr std::int32_t timescale = 1'000'000;

    std::shared_ptr<const MirrorVideoFormat> format;
    Bytes payload;
    std::int64_t presentationTime = 0;
    bool displayImmediately = true;
    bool keyframe = false;

    std::int64_t totalSampleSize() const { return static_cast<std::int64_t>(payload.size()); }
};

using MirrorSample = std::shared_ptr<const MirrorSampleBuffer>;

}  // namespace tandril::mirror
