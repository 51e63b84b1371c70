#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/common/Bytes.h"

// Images as a phone would send them, made with the same codecs the reader decodes with.
namespace tandril::test_images {

Bytes png(std::uint32_t width, std::uint32_t height);
Bytes jpeg(std::uint32_t width, std::uint32_t height, int quality = 80);
// A JPEG grown to exactly `size` bytes with comment segments after its start marker.
Bytes jpegOfSize(std::uint32_t width, std::uint32_t height, std::size_t size);
// A PNG grown to exactly `size` bytes with a private chunk after its header.
Bytes pngOfSize(std::uint32_t width, std::uint32_t height, std::size_t size);

}  // namespace tandril::test_images
