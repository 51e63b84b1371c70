#pragma once
#include <cstdint>
#include <variant>
#include <vector>

#include "CameraOrientation.h"
#include "CameraSessionID.h"
#include "platform/common/Bytes.h"

namespace tandril {

// The bodies of a camera media packet, as the packet reader hands them on.
struct CameraHello {
    std::uint16_t rotation = 0;
    bool mirrored = false;
};
struct CameraConfig {
    Bytes sps;
    Bytes pps;
};
struct CameraAccessUnit {
    std::uint64_t ptsUs = 0;  // phone clock
    bool idr = false;
    std::vector<Bytes> nals;
};
struct CameraEnd {
    std::uint16_t reason = 0;
};
struct CameraErrorReport {
    std::uint16_t code = 0;
};
using CameraPacketBody =
    std::variant<CameraHello, CameraConfig, CameraAccessUnit, CameraEnd, CameraErrorReport, CameraOrientation>;

struct CameraPacket {
    static constexpr std::uint8_t mode = 5;  // the camera link mode
    CameraSessionID session;
    std::uint64_t ordinal = 0;
    CameraPacketBody body;
};

}  // namespace tandril
