#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/common/Bytes.h"
#include "webcam/CameraPacket.h"
#include "webcam/CameraWireError.h"

namespace tandril {

inline constexpr std::size_t cameraPacketMaximumBytes = 2'097'152;

// A session identity of 16 bytes, not all zero, and a generation other than 0; throws
// CameraWireError "session identity" otherwise.
CameraSessionID cameraSessionID(ByteView bytes, std::uint32_t generation);

// The bytes of one packet. Throws CameraWireError for what the writer itself refuses (parameter
// sets or units too large, too many units) and for anything the reader would refuse, so what it
// returns always reads back.
Bytes encodeCameraPacket(const CameraPacket& packet);

// The packet in exactly these bytes, read strictly; throws CameraWireError naming the first fault.
CameraPacket decodeCameraPacket(ByteView bytes);

// The order check of one media connection: a hello, one pair of parameter sets, an IDR unit
// first, units with rising times, orientation changes once configured, then one terminal packet,
// with ordinals counting from 0. Any refusal ends it for good.
class CameraPacketSequence {
public:
    explicit CameraPacketSequence(CameraSessionID session) : session_(session) {}

    // The packet, when it is the next admissible one of the session; throws CameraWireError.
    CameraPacket accept(ByteView bytes);
    void disconnect() { phase_ = Phase::ended; }
    bool ended() const { return phase_ == Phase::ended; }

private:
    enum class Phase { awaitingHello, helloAccepted, configured, streaming, ended };
    CameraPacket admit(ByteView bytes);

    CameraSessionID session_;
    std::uint64_t ordinal_ = 0;
    Phase phase_ = Phase::awaitingHello;
    std::optional<std::uint64_t> lastPts_;
};

}  // namespace tandril
