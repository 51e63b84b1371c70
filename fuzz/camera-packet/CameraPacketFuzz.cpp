// Any bytes as one camera media packet: the reader takes it or refuses it with its error, never
// crashes or reads out of bounds; an accepted packet writes back to the same bytes, and a
// sequence fed the same bytes either admits them or ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/camera/protocol/CameraPacketCodec.h"

using namespace tandril;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView bytes(data, size);
    CameraPacket packet;
    try {
        packet = decodeCameraPacket(bytes);
    } catch (const CameraWireError&) {
        return 0;
    }
    const Bytes again = encodeCameraPacket(packet);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
    CameraPacketSequence sequence(packet.session);
    try {
        (void)sequence.accept(bytes);
    } catch (const CameraWireError&) {
        if (!sequence.ended()) std::abort();
    }
    return 0;
}
