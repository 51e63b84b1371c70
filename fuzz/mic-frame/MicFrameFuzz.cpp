// Any bytes as a microphone frame: the reader takes it whole or not at all, never reads out of
// bounds, and an accepted frame gives one sample in [-1, 1) per two bytes after the header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mirror/media/mic/MirrorMicWire.h"

using namespace tandril;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto samples = MirrorMicWire::parseFrame(ByteView(data, size));
    if (!samples) return 0;
    if (size < 12 || samples->size() * 2 + 10 != size || samples->size() > MirrorMicWire::maxSamples) std::abort();
    if (data[0] != 0x7D || data[1] != 1) std::abort();
    for (const float s : *samples)
        if (!(s >= -1.0f && s < 1.0f)) std::abort();
    return 0;
}
