#include "app/messages/JpegFacts.h"

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace tandril {

namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    int warnings = 0;
};

[[noreturn]] void onError(j_common_ptr info) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    std::longjmp(manager->jump, 1);
}

void onMessage(j_common_ptr info, int level) {
    // Level -1 is a warning (corrupt or truncated data); other levels are trace output.
    if (level < 0) reinterpret_cast<ErrorManager*>(info->err)->warnings += 1;
}

void silent(j_common_ptr) {}

// Another start-of-image and frame marker after the first image's end means a second image
// (as multi-picture files carry).
bool anotherImage(ByteView rest) {
    for (std::size_t i = 0; i + 2 < rest.size(); ++i)
        if (rest[i] == 0xFF && rest[i + 1] == 0xD8 && rest[i + 2] == 0xFF) return true;
    return false;
}

}  // namespace

std::optional<JpegFacts> JpegFacts::read(ByteView bytes, std::uint32_t maximumSide) {
    if (bytes.size() < 4) return std::nullopt;
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    errors.base.emit_message = onMessage;
    errors.base.output_message = silent;
    std::vector<JSAMPLE> row;
    JpegFacts facts;
    bool decoded = false;
    if (setjmp(errors.jump) == 0) {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
        if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK) {
            facts.width = info.image_width;
            facts.height = info.image_height;
            if (info.image_width > maximumSide || info.image_height > maximumSide) {
                // Too large to be wanted: the size is known without paying for a decode.
                decoded = true;
                facts.imageCount = 1;
            } else if (info.image_width > 0 && info.image_height > 0) {
                jpeg_start_decompress(&info);
                row.resize(static_cast<std::size_t>(info.output_width) * static_cast<std::size_t>(info.output_components));
                JSAMPROW rows[1] = {row.data()};
                while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, rows, 1);
                jpeg_finish_decompress(&info);
                decoded = true;
                facts.imageCount = 1;
                facts.firstComplete = errors.warnings == 0;
                const std::size_t left = info.src->bytes_in_buffer;
                if (left > 0 && left <= bytes.size() && anotherImage(bytes.subspan(bytes.size() - left))) facts.imageCount = 2;
            }
        }
    } else {
        decoded = false;
    }
    jpeg_destroy_decompress(&info);
    if (!decoded) return std::nullopt;
    return facts;
}

}  // namespace tandril
