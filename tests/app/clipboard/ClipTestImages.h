#pragma once
#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <cstdint>
#include <cstring>

#include "platform/common/Bytes.h"
#include "support/PngChunks.h"

// Pictures as other applications put them on the clipboard, made with Qt's own encoders.
namespace tandril::clip_test {

inline QImage gradient(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgba(x % 256, y % 256, (x + y) % 256, 255));
    }
    return image;
}

inline Bytes encoded(const QImage& image, const char* format) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.write(image);
    return Bytes(out.begin(), out.end());
}

inline void appendBig(Bytes& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// A small real PNG padded with a private ancillary chunk to exactly `size` bytes.
inline Bytes paddedPng(std::size_t size) {
    const Bytes small = encoded(gradient(16, 16), "png");
    const std::size_t headerEnd = 8 + 25;  // signature, then IHDR
    Bytes out(small.begin(), small.begin() + headerEnd);
    test::appendPngChunk(out, "prVt", Bytes(size - small.size() - 12, 0x5A));
    out.insert(out.end(), small.begin() + headerEnd, small.end());
    return out;
}

// A PNG whose header claims `width` by `height` pixels, without the pixels.
inline Bytes claimedPng(std::uint32_t width, std::uint32_t height) {
    Bytes out{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    appendBig(ihdr, width);
    appendBig(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    test::appendPngChunk(out, "IHDR", ihdr);
    test::appendPngChunk(out, "IDAT", Bytes{0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    test::appendPngChunk(out, "IEND", {});
    return out;
}

}  // namespace tandril::clip_test
