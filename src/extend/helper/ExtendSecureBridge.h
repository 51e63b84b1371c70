#pragma once
#include <memory>
#include <optional>

#include "platform/common/Bytes.h"
#include "platform/dispatch/Clock.h"
#include "secure-frame/SecureFrameCodec.h"

namespace tandril::extend {

// The extend stream's door to the secure frames of one connection, made from the handshake the
// lane admission ran: the sealer of every packet sent and the opener of every frame the device
// sends. Holds no socket and never logs. Sealing and opening touch separate codecs, so one thread
// may seal while another opens.
class ExtendSecureBridge {
public:

    // The whole frame, length prefix included; none when a session limit is reached.
    std::optional<Bytes> seal(ByteView plaintext);
    // One whole frame, length prefix included; none for anything that does not open in order.
    std::optional<Bytes> open(ByteView frame);

    ExtendSecureBridge(const Handshake& handshake)
        : outbound_(handshake, FrameDirection::macToAndroid), inbound_(handshake, FrameDirection::androidToMac) {}

private:
    SecureFrameCodec outbound_;
    SecureFrameCodec inbound_;
};

}  // namespace tandril::extend
