#pragma once
#include <cstdint>
#include <optional>

#include "MediaTime.h"

namespace tandril {

// Places a stream's phone times on the host clock: the first frame is anchored at the host time it
// was ready, every later one at the anchor plus its phone-side distance. One per stream, never reset.
class CameraTimestampMapper {
public:
    static constexpr double maxDriftSeconds = 2.0;

    // Throws CameraWireError "camera timestamp ordering", "camera timestamp underflow" or
    // "camera timestamp drift"; only a success moves the last mapped time.
    MediaTime map(std::uint64_t ptsUs, const MediaTime& now);

private:
    std::optional<std::uint64_t> originPTS_;
    std::optional<MediaTime> originHost_;
    std::optional<std::uint64_t> lastPTS_;
};

}  // namespace tandril
