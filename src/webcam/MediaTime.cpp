#include "MediaTime.h"

#include <cmath>
#include <ctime>
#include <limits>

namespace tandril {

namespace {
// Products of two 64-bit values over 32-bit timescales need 128 bits.
__extension__ typedef __int128 Wide;
}  // namespace

MediaTime MediaTime::fromSeconds(double seconds, std::int32_t timescale) {
    const double scaled = seconds * timescale;
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18 || timescale <= 0) return {};
    return make(static_cast<std::int64_t>(scaled), timescale);
}

std::optional<int> MediaTime::compare(const MediaTime& other) const {
    if (!numeric() || !other.numeric()) return std::nullopt;
    const Wide left = static_cast<Wide>(value) * other.timescale;
    const Wide right = static_cast<Wide>(other.value) * timescale;
    return left < right ? -1 : (left > right ? 1 : 0);
}

MediaTime MediaTime::plus(const MediaTime& other) const {
    if (!numeric() || !other.numeric()) return {};
    const std::int32_t scale = timescale >= other.timescale ? timescale : other.timescale;
    const Wide sum = static_cast<Wide>(value) * scale / timescale +
                         static_cast<Wide>(other.value) * scale / other.timescale;
    if (sum > std::numeric_limits<std::int64_t>::max() || sum < std::numeric_limits<std::int64_t>::min()) return {};
    return make(static_cast<std::int64_t>(sum), scale);
}

std::optional<std::int64_t> MediaTime::valueOn(std::int64_t scale) const {
    if (!numeric() || scale <= 0) return std::nullopt;
    const Wide converted = static_cast<Wide>(value) * scale / timescale;  // truncates toward zero
    if (converted > std::numeric_limits<std::int64_t>::max() || converted < std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    return static_cast<std::int64_t>(converted);
}

MediaTime hostClockNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return MediaTime::make(static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec, 1'000'000'000);
}

}  // namespace tandril
