// Any bytes as a camera control message from either side: the reader takes it or refuses it with
// its error, never crashes; an accepted message writes back to bytes that read as the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/camera/protocol/CameraControlCodec.h"

using namespace tandril;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const auto sender : {CameraControlRole::android, CameraControlRole::mac}) {
        try {
            const CameraControlMessage message = CameraControlCodec::decode(ByteView(data, size), sender);
            const Bytes again = message.encoded(sender);
            if (!(CameraControlCodec::decode(again, sender) == message)) std::abort();
        } catch (const CameraControlError&) {
        }
    }
    return 0;
}
