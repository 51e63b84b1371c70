#include "lumo-kit/views/LumoCharacterApng.h"

#include <QPainter>

#include <array>

namespace tandril::lumo {
namespace {

const QByteArray signature("\x89PNG\r\n\x1a\n", 8);

std::uint32_t be32(const QByteArray& b, qsizetype at) {
    return std::uint32_t(uchar(b[at])) << 24 | std::uint32_t(uchar(b[at + 1])) << 16 | std::uint32_t(uchar(b[at + 2])) << 8 |
           std::uint32_t(uchar(b[at + 3]));
}

std::uint16_t be16(const QByteArray& b, qsizetype at) { return std::uint16_t(uchar(b[at]) << 8 | uchar(b[at + 1])); }

void putBe32(QByteArray& out, std::uint32_t v) {
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}

void appendChunk(QByteArray& out, const char* type, const QByteArray& data) {
    putBe32(out, std::uint32_t(data.size()));
    const QByteArray body = QByteArray(type, 4) + data;
    out.append(body);
    putBe32(out, lumoCrc32(body.constData(), std::size_t(body.size())));
}

struct FrameControl {
    std::uint32_t width = 0, height = 0, x = 0, y = 0;
    std::uint16_t delayNum = 0, delayDen = 0;
    std::uint8_t dispose = 0, blend = 0;
    QByteArray data;  // the frame's compressed image data, its chunks joined
};

constexpr std::uint8_t disposeBackground = 1, disposePrevious = 2, blendOver = 1;

}  // namespace

std::uint32_t lumoCrc32(const char* data, std::size_t size, std::uint32_t crc) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ uchar(data[i])) & 0xff] ^ (crc >> 8);
    return ~crc;
}

LumoApng LumoApng::decode(const QByteArray& bytes, std::size_t maxBytes) {
    LumoApng out;
    if (!bytes.startsWith(signature)) return out;
    const auto fail = [] {
        LumoApng f;
        f.status = Status::failed;
        return f;
    };

    QByteArray header;                 // IHDR's 13 bytes
    QByteArray shared;                 // chunks every frame's PNG needs (palette, transparency, colour)
    std::optional<std::uint32_t> declared;  // frames the animation control chunk declares
    std::vector<FrameControl> frames;
    bool seenImageData = false;
    qsizetype at = signature.size();
    while (true) {
        if (at + 12 > bytes.size()) return declared ? fail() : out;  // no end chunk
        const std::uint32_t length = be32(bytes, at);
        const QByteArray type = bytes.mid(at + 4, 4);
        if (length > std::uint32_t(bytes.size() - at - 12)) return declared ? fail() : out;
        const QByteArray data = bytes.mid(at + 8, qsizetype(length));
        if (lumoCrc32(bytes.constData() + at + 4, length + 4) != be32(bytes, at + 8 + qsizetype(length))) {
            return declared ? fail() : out;
        }
        at += 12 + qsizetype(length);

        if (type == "IHDR") {
            if (length != 13) return fail();
            header = data;
        } else if (type == "acTL") {
            if (length != 8 || seenImageData) return fail();
            declared = be32(data, 0);
        } else if (type == "fcTL") {
            if (length != 26) return fail();
            FrameControl f;
            f.width = be32(data, 4), f.height = be32(data, 8), f.x = be32(data, 12), f.y = be32(data, 16);
            f.delayNum = be16(data, 20), f.delayDen = be16(data, 22);
            f.dispose = std::uint8_t(data[24]), f.blend = std::uint8_t(data[25]);
            frames.push_back(std::move(f));
        } else if (type == "IDAT") {
            // The default image is the first frame only when a frame control chunk comes before it.
            if (frames.size() == 1) frames.back().data.append(data);
            seenImageData = true;
        } else if (type == "fdAT") {
            if (length < 4 || frames.empty() || !seenImageData) return fail();
            frames.back().data.append(data.mid(4));
        } else if (type == "IEND") {
            break;
        } else if (!seenImageData) {
            shared.append(bytes.mid(at - 12 - qsizetype(length), 12 + qsizetype(length)));
        }
    }
    if (!declared) return out;
    if (header.size() != 13 || frames.empty() || frames.size() != *declared) return fail();

    const std::uint32_t canvasWidth = be32(header, 0), canvasHeight = be32(header, 4);
    if (canvasWidth == 0 || canvasHeight == 0 || canvasWidth > 65535 || canvasHeight > 65535) return fail();
    const std::size_t frameBytes = std::size_t(canvasWidth) * canvasHeight * 4;
    if (frameBytes == 0 || frames.size() > maxBytes / frameBytes) return fail();

    QImage canvas(int(canvasWidth), int(canvasHeight), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const FrameControl& f = frames[i];
        if (f.width == 0 || f.height == 0 || f.data.isEmpty() || f.x > canvasWidth || f.y > canvasHeight ||
            f.width > canvasWidth - f.x || f.height > canvasHeight - f.y) {
            return fail();
        }
        // The frame as a PNG of its own: the header with the frame's size, the shared chunks, its data.
        QByteArray png = signature;
        QByteArray frameHeader;
        putBe32(frameHeader, f.width);
        putBe32(frameHeader, f.height);
        frameHeader.append(header.mid(8));
        appendChunk(png, "IHDR", frameHeader);
        png.append(shared);
        appendChunk(png, "IDAT", f.data);
        appendChunk(png, "IEND", {});
        QImage image = QImage::fromData(png, "PNG");
        if (image.isNull() || image.width() != int(f.width) || image.height() != int(f.height)) return fail();
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);

        const QRect region(int(f.x), int(f.y), int(f.width), int(f.height));
        // "Previous" on the first frame means clearing, as no earlier canvas exists.
        const bool restore = f.dispose == disposePrevious && i > 0;
        const QImage before = restore ? canvas.copy(region) : QImage();
        {
            QPainter p(&canvas);
            p.setCompositionMode(f.blend == blendOver ? QPainter::CompositionMode_SourceOver : QPainter::CompositionMode_Source);
            p.drawImage(region.topLeft(), image);
        }
        out.frames.push_back(canvas.copy());
        QPainter p(&canvas);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        if (restore) p.drawImage(region.topLeft(), before);
        else if (f.dispose == disposeBackground || f.dispose == disposePrevious) p.fillRect(region, Qt::transparent);
    }
    const FrameControl& first = frames.front();
    out.writtenDelay = double(first.delayNum) / (first.delayDen == 0 ? 100.0 : double(first.delayDen));
    out.playedDelay = out.writtenDelay < 0.011 ? 0.1 : out.writtenDelay;
    out.status = Status::decoded;
    return out;
}

}  // namespace tandril::lumo
