// The device's display request, then the refresh and geometry packets read against whatever
// request was accepted.
#include <cstdint>
#include <cstdlib>

#include "extend/helper/DisplayRequest.h"

using namespace tandril;
using namespace tandril::extend;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    std::string error;
    auto request = DisplayRequest::parsePacket(input, &error);
    if (!request) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (request->width() < 320 || request->width() > 8192 || request->height() < 320 || request->height() > 8192)
        std::abort();
    if (!DisplayRequest::zoomSupported(request->zoom()) || !request->allows(request->width(), request->height())) std::abort();
    const Bytes config = request->configurationPacket(true);
    if (config.size() < 7 || config.size() > 12 || config[0] != DisplayRequest::configurationType) std::abort();
    if (!request->isCompatible(*request)) std::abort();
    // The last bytes of the input as the two small packets.
    if (size >= 8) {
        if (auto g = request->geometryUpdate(input.last(8)); g && (g->width % 2 != 0 || g->rotation % 90 != 0)) std::abort();
    }
    if (size >= 5) (void)request->surfaceRefreshSerial(input.last(5));
    return 0;
}
