#pragma once
#include <memory>
#include <optional>

#include "platform/common/Bytes.h"
#include "platform/dispatch/Clock.h"
#include "secure-frame/SecureFrameCodec.h"

namespace tandril::extend {

// The extend stream's door to the secure frames: the server side of the lane handshake on a
// freshly accepted socket, then the sealer of every packet sent and the opener of every frame the
// device sends on that connection. Holds no socket after the handshake and never logs.
// Sealing and opening touch separate codecs, so one thread may seal while another opens.
class ExtendSecureBridge {
public:
    // Blocking on the caller's thread; each handshake message must arrive (or leave) within
    // `ioTimeout` seconds. None for a secret that is not 32 bytes (nothing is read), a hello of
    // another magic, version or mode (nothing is written), a failed socket or a wrong proof.
    static std::unique_ptr<ExtendSecureBridge> authenticate(int fd, ByteView secret, Seconds ioTimeout);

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
