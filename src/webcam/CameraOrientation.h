#pragma once
#include <array>
#include <cstdint>

namespace tandril {

// How the phone's picture is turned: clockwise degrees and whether the phone mirrored it.
struct CameraOrientation {
    std::uint16_t rotation = 0;
    bool mirrored = false;
    static constexpr std::array<std::uint16_t, 4> rotations{0, 90, 180, 270};
    static bool validRotation(std::uint16_t degrees) { return degrees % 90 == 0 && degrees < 360; }
    bool operator==(const CameraOrientation&) const = default;
};

}  // namespace tandril
