#include "support/app/QrReader.h"

#include <zbar.h>

#include <cstring>

namespace tandril::test {

using namespace zbar;

std::vector<std::string> readQrCodes(const QImage& image) {
    std::vector<std::string> found;
    if (image.isNull()) return found;
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    const auto width = static_cast<unsigned>(grey.width());
    const auto height = static_cast<unsigned>(grey.height());
    // zbar wants the rows packed; a QImage pads each to four bytes.
    std::vector<unsigned char> packed(std::size_t(width) * height);
    for (unsigned y = 0; y < height; ++y) std::memcpy(packed.data() + std::size_t(y) * width, grey.constScanLine(int(y)), width);

    zbar_image_scanner_t* scanner = zbar_image_scanner_create();
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_t* frame = zbar_image_create();
    zbar_image_set_format(frame, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(frame, width, height);
    zbar_image_set_data(frame, packed.data(), packed.size(), nullptr);
    if (zbar_scan_image(scanner, frame) > 0) {
        for (const zbar_symbol_t* symbol = zbar_image_first_symbol(frame); symbol; symbol = zbar_symbol_next(symbol)) {
            if (zbar_symbol_get_type(symbol) != ZBAR_QRCODE) continue;
            found.emplace_back(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol));
        }
    }
    zbar_image_destroy(frame);
    zbar_image_scanner_destroy(scanner);
    return found;
}

}  // namespace tandril::test
