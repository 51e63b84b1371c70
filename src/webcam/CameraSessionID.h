#pragma once
#include <array>
#include <cstdint>

namespace tandril {

// The identity of one camera media session: the 16 session bytes of its camera control binding
// and a generation other than 0.
struct CameraSessionID {
    std::array<std::uint8_t, 16> bytes{};
    std::uint32_t generation = 0;
    bool operator==(const CameraSessionID&) const = default;
};

}  // namespace tandril
