// Frames as a lane receiver reads them: arbitrary bytes, and genuine frames of arbitrary plaintexts
// with one byte changed. Nothing may crash, and a genuine frame must open to its plaintext.
#include <cstdlib>

#include "platform/crypto/Crypto.h"
#include "secure-frame/Handshake.h"
#include "secure-frame/SecureFrameCodec.h"
#include "secure-frame/SecureProtocolError.h"

using namespace tandril;

namespace {
const Handshake& handshake() {
    static const Handshake h(PairingSecret(Bytes(32, 0x11)), CorvaneMode::files, Bytes(32, 1), Bytes(32, 2));
    return h;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteView input(data, size);
    SecureFrameCodec receiver(handshake(), FrameDirection::androidToMac);
    try {
        receiver.open(input);
    } catch (const SecureProtocolError&) {
    } catch (const crypto::CryptoError&) {
    }

    SecureFrameCodec sender(handshake(), FrameDirection::androidToMac);
    SecureFrameCodec fresh(handshake(), FrameDirection::androidToMac);
    Bytes frame = sender.seal(input);
    if (fresh.open(frame) != Bytes(input.begin(), input.end())) std::abort();
    if (size > 0) {
        SecureFrameCodec again(handshake(), FrameDirection::androidToMac);
        frame[data[0] % frame.size()] ^= static_cast<std::uint8_t>(1 + (size % 255));
        try {
            again.open(frame);
            std::abort();  // a changed byte must never open
        } catch (const SecureProtocolError&) {
        } catch (const crypto::CryptoError&) {
        }
    }
    return 0;
}
