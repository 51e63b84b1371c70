// The device's input capability report, and the presentation and hints built on what it accepts.
#include <cstdint>
#include <cstdlib>

#include "mirror/input/MirrorInput.h"

using namespace tandril;
using namespace tandril::mirror;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MirrorInputCapability capability;
    try {
        capability = MirrorInputCapability::parse(ByteView(data, size));
    } catch (const MirrorInputError&) {
        return 0;
    }
    if (size != 11 || capability.epoch == 0 || capability.status > 4) std::abort();
    if (capability.status == 1 && (capability.width == 0 || capability.height == 0)) std::abort();
    const MirrorInputPresentation presentation{capability, true, 1, MirrorInputFeatures(0x01)};
    if (presentation.hint().has_value() != presentation.hintSteps().has_value()) std::abort();
    if (presentation.available() != (capability.status == 1)) std::abort();
    return 0;
}
