#pragma once
#include <cstdint>
#include <optional>

namespace tandril {

// A rational media time: value / timescale seconds. Only valid times with a positive timescale
// are numeric; there is no infinite or indefinite time in this code, so "numeric" is "valid".
struct MediaTime {
    std::int64_t value = 0;
    std::int32_t timescale = 0;
    bool valid = false;

    static constexpr MediaTime make(std::int64_t value, std::int32_t timescale) {
        return {value, timescale, timescale > 0};
    }
    static MediaTime fromSeconds(double seconds, std::int32_t timescale = 1'000'000'000);

    bool numeric() const { return valid && timescale > 0; }
    double seconds() const { return numeric() ? static_cast<double>(value) / timescale : 0.0; }

    // Exact comparison of two numeric times (2/60 equals 1/30); nothing when either is not numeric.
    std::optional<int> compare(const MediaTime& other) const;
    bool sameAs(const MediaTime& other) const { return compare(other) == 0; }
    // Sum on the finer of the two timescales; an invalid time when the value would overflow.
    MediaTime plus(const MediaTime& other) const;
    // The value on another timescale, rounded toward zero; nothing when it would overflow.
    std::optional<std::int64_t> valueOn(std::int64_t timescale) const;
};

// The host clock all camera frame times are on (CLOCK_MONOTONIC, nanoseconds).
MediaTime hostClockNow();

}  // namespace tandril
