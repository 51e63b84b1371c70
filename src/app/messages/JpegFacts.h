#pragma once
#include <cstdint>
#include <optional>

#include "platform/common/Bytes.h"

namespace tandril {

// What a JPEG decoder can tell about a buffer: how many images it holds, whether the first is
// complete (decodes to its last scanline without a warning), and its pixel size.
struct JpegFacts {
    int imageCount = 0;
    bool firstComplete = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    // Nothing when the bytes hold no readable JPEG image at all. An image wider or higher than
    // `maximumSide` is not decoded: its size is reported and it does not count as complete.
    static std::optional<JpegFacts> read(ByteView bytes, std::uint32_t maximumSide = 4096);
};

}  // namespace tandril
