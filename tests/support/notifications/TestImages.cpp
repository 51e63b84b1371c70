#include "support/notifications/TestImages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "support/PngChunks.h"

namespace tandril::test_images {

Bytes png(std::uint32_t width, std::uint32_t height) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<png_byte>(i * 7);
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr))
        throw std::runtime_error("png size");
    Bytes out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr))
        throw std::runtime_error("png write");
    out.resize(size);
    return out;
}

Bytes jpeg(std::uint32_t width, std::uint32_t height, int quality) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&info, &buffer, &length);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(width * 3);
    while (info.next_scanline < height) {
        for (std::uint32_t x = 0; x < width; ++x) {
            row[x * 3] = static_cast<unsigned char>(x);
            row[x * 3 + 1] = static_cast<unsigned char>(info.next_scanline);
            row[x * 3 + 2] = 128;
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    Bytes out(buffer, buffer + length);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

Bytes jpegOfSize(std::uint32_t width, std::uint32_t height, std::size_t size) {
    Bytes base = jpeg(width, height, 50);
    if (base.size() + 4 > size) throw std::runtime_error("jpeg too large for the size asked");
    std::size_t missing = size - base.size();
    Bytes comments;
    while (missing > 0) {
        // A comment segment is FF FE, a two-byte length counting itself, then its bytes.
        std::size_t segment = std::min<std::size_t>(missing, 65535 + 2);
        if (missing - segment > 0 && missing - segment < 4) segment -= 4;
        const std::size_t length = segment - 2;
        comments.push_back(0xFF);
        comments.push_back(0xFE);
        comments.push_back(static_cast<std::uint8_t>(length >> 8));
        comments.push_back(static_cast<std::uint8_t>(length & 0xFF));
        comments.insert(comments.end(), length - 2, 'x');
        missing -= segment;
    }
    Bytes out(base.size() + comments.size());
    auto at = std::copy(base.begin(), base.begin() + 2, out.begin());
    at = std::copy(comments.begin(), comments.end(), at);
    std::copy(base.begin() + 2, base.end(), at);
    return out;
}

Bytes pngOfSize(std::uint32_t width, std::uint32_t height, std::size_t size) {
    const Bytes base = png(width, height);
    constexpr std::size_t signatureAndHeader = 8 + 25;  // the signature, then IHDR's whole chunk
    constexpr std::size_t chunkFrame = 12;               // length, type and CRC around the data
    if (base.size() + chunkFrame > size) throw std::runtime_error("png too large for the size asked");
    // A private ancillary chunk, which a decoder reads past.
    Bytes out(base.begin(), base.begin() + signatureAndHeader);
    test::appendPngChunk(out, "prVt", Bytes(size - base.size() - chunkFrame, 0x5A));
    out.insert(out.end(), base.begin() + signatureAndHeader, base.end());
    return out;
}

}  // namespace tandril::test_images
