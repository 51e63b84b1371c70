#pragma once
#include <cstdint>
#include <optional>

#include "platform/common/Bytes.h"

// Decoding checks for the images a phone sends: a size only when the bytes hold exactly one
// complete image that decodes without error.
namespace tandril::notification_images {

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// PNG: decodes fully; the stream must end with its IEND chunk. Images wider or taller than
// `limit` are refused before any pixel memory is taken.
std::optional<Size> decodePNG(ByteView bytes, std::uint32_t limit = 64);
// JPEG: decodes fully; any corrupt-data warning fails, and nothing may follow the end-of-image
// marker (so a second image, or trailing bytes, are refused).
std::optional<Size> decodeJPEG(ByteView bytes, std::uint32_t limit = 720);

}  // namespace tandril::notification_images
