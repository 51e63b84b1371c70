// The phone's audio packets: offer, sound state and frame readers, and the decoder cookie built
// from whatever a config frame carries.
#include <cstdint>
#include <cstdlib>

#include "mirror/media/MirrorAudioWire.h"

using namespace tandril;
namespace wire = tandril::mirror::MirrorAudioWire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView packet(data, size);
    if (auto offer = wire::parseOffer(packet)) {
        if (offer->codecs < 1 || offer->codecs > 3 || offer->channels < 1 || offer->channels > 2 ||
            offer->sampleRate < 8000 || offer->sampleRate > 96000)
            std::abort();
        if (wire::parseSoundState(packet)) std::abort();  // one packet is never both
        const auto codec = wire::choose(*offer, size % 2 == 0);
        if (codec && *codec != wire::opus && *codec != wire::aac) std::abort();
    }
    if (auto frame = wire::parseFrame(packet)) {
        if (frame->payload.size() != size - 11) std::abort();
        if (frame->config) {
            const Bytes cookie = wire::esds(frame->payload);
            if (cookie.size() < frame->payload.size() + 27 - 2 || cookie[0] != 0x03) std::abort();
        }
    }
    (void)wire::parseSoundState(packet);
    return 0;
}
