#include "CameraTimestampMapper.h"

#include <cmath>
#include <limits>

#include "CameraWireError.h"

namespace tandril {

MediaTime CameraTimestampMapper::map(std::uint64_t ptsUs, const MediaTime& now) {
    constexpr auto maxPts = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (ptsUs > maxPts || !now.numeric() || now.seconds() < 0) throw CameraWireError("camera timestamp ordering");
    if (lastPTS_ && ptsUs <= *lastPTS_) throw CameraWireError("camera timestamp ordering");
    if (!originPTS_) {
        originPTS_ = ptsUs;
        originHost_ = now;
    }
    if (ptsUs < *originPTS_) throw CameraWireError("camera timestamp underflow");
    const auto delta = MediaTime::make(static_cast<std::int64_t>(ptsUs - *originPTS_), 1'000'000);
    const MediaTime result = originHost_->plus(delta);
    if (!result.numeric()) throw CameraWireError("camera timestamp drift");
    // Exact difference on nanoseconds so that a mapped time exactly 2 s away still passes.
    const auto resultNs = result.valueOn(1'000'000'000);
    const auto nowNs = now.valueOn(1'000'000'000);
    if (!resultNs || !nowNs) throw CameraWireError("camera timestamp drift");
    const long double distance = std::fabs(static_cast<long double>(*resultNs) - static_cast<long double>(*nowNs)) / 1e9L;
    if (!(distance <= maxDriftSeconds)) throw CameraWireError("camera timestamp drift");
    lastPTS_ = ptsUs;
    return result;
}

}  // namespace tandril
