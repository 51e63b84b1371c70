#include "app/clipboard/ClipImages.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

namespace tandril {

namespace {

std::optional<QImage> decode(ByteView data) {
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()),
                                               static_cast<qsizetype>(data.size()));
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&buffer);
    // The size comes from the header: refuse a huge picture before any pixel is allocated.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return std::nullopt;
    if (static_cast<std::int64_t>(size.width()) * size.height() > ClipImages::maximumPixels) return std::nullopt;
    QImage image;
    if (!reader.read(&image) || image.isNull()) return std::nullopt;
    return image;
}

std::optional<Bytes> encode(const QImage& image, const char* format, int quality) {
    QByteArray out;
    QBuffer buffer(&out);
    if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
    QImageWriter writer(&buffer, format);
    if (quality >= 0) writer.setQuality(quality);
    // JPEG has no alpha: flatten over white, as a picture viewer shows a transparent picture.
    QImage source = image;
    if (quality >= 0 && image.hasAlphaChannel()) {
        source = QImage(image.size(), QImage::Format_RGB32);
        source.fill(Qt::white);
        QPainter painter(&source);
        painter.drawImage(0, 0, image);
    }
    if (!writer.write(source) || out.isEmpty()) return std::nullopt;
    return Bytes(out.begin(), out.end());
}

}  // namespace

std::optional<Bytes> ClipImages::png(ByteView data) {
    const auto image = decode(data);
    if (!image) return std::nullopt;
    return encode(*image, "png", -1);
}

std::optional<Bytes> ClipImages::jpeg(ByteView data) {
    const auto image = decode(data);
    if (!image) return std::nullopt;
    return encode(*image, "jpeg", jpegQuality);
}

}  // namespace tandril
