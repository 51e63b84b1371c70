#include "app/notifications/NotificationImages.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "platform/common/BigEndian.h"

namespace tandril::notification_images {

namespace {

// Walks the chunk list: the first IEND chunk must be the last bytes, so nothing (a second image
// among it) hides behind the image that is decoded.
bool onePNGStream(ByteView bytes) {
    static constexpr std::uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    std::size_t at = 8;  // after the signature
    while (bytes.size() - at >= 12) {
        const std::uint32_t length = loadBigEndian<std::uint32_t>(bytes.data() + at);
        if (length > 0x7FFFFFFFu || length > bytes.size() - at - 12) return false;
        if (std::memcmp(bytes.data() + at + 4, "IEND", 4) == 0)
            return length == 0 && at + 12 == bytes.size() && std::memcmp(bytes.data() + at, iend, 12) == 0;
        at += 12 + std::size_t{length};
    }
    return false;
}

}  // namespace

std::optional<Size> decodePNG(ByteView bytes, std::uint32_t limit) {
    if (bytes.size() < 8 + 25 + 12 || !onePNGStream(bytes)) return std::nullopt;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        png_image_free(&image);
        return std::nullopt;
    }
    if (image.width < 1 || image.height < 1 || image.width > limit || image.height > limit) {
        png_image_free(&image);
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    const Size size{image.width, image.height};
    png_image_free(&image);
    return size;
}

namespace {

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    bool warned;
};

void jpegFail(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    std::longjmp(error->jump, 1);
}

void jpegMessage(j_common_ptr info, int level) {
    // Level -1 is a corrupt-data warning (a truncated stream among them): refuse such images.
    if (level < 0) reinterpret_cast<JpegError*>(info->err)->warned = true;
}

void jpegQuiet(j_common_ptr) {}

// Kept free of objects with destructors, since the error path jumps out of it.
bool decodeJPEGInto(const std::uint8_t* data, unsigned long length, std::uint32_t limit, Size* out) {
    jpeg_decompress_struct info;
    JpegError error;
    std::memset(&info, 0, sizeof info);
    std::memset(&error, 0, sizeof error);
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFail;
    error.manager.emit_message = jpegMessage;
    error.manager.output_message = jpegQuiet;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, length);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || error.warned) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    if (info.image_width < 1 || info.image_height < 1 || info.image_width > limit || info.image_height > limit) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    const JDIMENSION stride = info.output_width * static_cast<JDIMENSION>(info.output_components);
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, stride, 1);
    while (info.output_scanline < info.output_height) {
        if (jpeg_read_scanlines(&info, row, 1) != 1) break;
    }
    const bool complete = info.output_scanline == info.output_height;
    if (complete) jpeg_finish_decompress(&info);
    const bool trailing = info.src->bytes_in_buffer != 0;
    out->width = info.output_width;
    out->height = info.output_height;
    const bool ok = complete && !error.warned && !trailing;
    jpeg_destroy_decompress(&info);
    return ok;
}

}  // namespace

std::optional<Size> decodeJPEG(ByteView bytes, std::uint32_t limit) {
    if (bytes.size() < 4 || bytes[bytes.size() - 2] != 0xFF || bytes[bytes.size() - 1] != 0xD9) return std::nullopt;
    Size size;
    if (!decodeJPEGInto(bytes.data(), static_cast<unsigned long>(bytes.size()), limit, &size)) return std::nullopt;
    return size;
}

}  // namespace tandril::notification_images
