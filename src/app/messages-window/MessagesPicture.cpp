#include "app/messages-window/MessagesPicture.h"

#include "app/style/DialogFolder.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFileDialog>
#include <QImageReader>
#include <QImageWriter>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

namespace tandril {

namespace {
int rounded(double v) { return std::max(1, int(std::lround(v))); }
}  // namespace

std::vector<QSize> MessagesPicture::sizes(QSize image, int maxSide) {
    std::vector<QSize> out;
    const int longer = std::max(image.width(), image.height());
    if (longer <= 0) return out;
    // A picture already below the smallest side is sent at its own size: enlarging it adds nothing,
    // and refusing it would leave a person no way to send it.
    if (longer < smallestSide) return {image};
    for (double side = std::min<double>(maxSide, longer); side >= smallestSide; side *= 0.75) {
        const double scale = side / longer;
        out.emplace_back(rounded(image.width() * scale), rounded(image.height() * scale));
    }
    return out;
}

std::optional<Bytes> MessagesPicture::fit(const QImage& image, int maxSide, std::int64_t maxBytes) {
    if (image.isNull()) return std::nullopt;
    for (const QSize size : sizes(image.size(), maxSide)) {
        QImage canvas(size, QImage::Format_RGB32);
        if (canvas.isNull()) return std::nullopt;
        canvas.fill(Qt::white);  // transparent parts become white
        {
            QPainter p(&canvas);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(QRect(QPoint(0, 0), size), image);
        }
        for (const int quality : {80, 65, 50, 35}) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, "jpeg");
            writer.setQuality(quality);
            if (!writer.write(canvas) || bytes.isEmpty()) continue;
            if (bytes.size() <= maxBytes) return Bytes(bytes.begin(), bytes.end());
        }
    }
    return std::nullopt;
}

std::optional<QImage> MessagesPicture::read(const std::filesystem::path& file) {
    QImageReader reader(QString::fromStdString(file.string()));
    reader.setAllocationLimit(allocationMegabytes);
    reader.setAutoTransform(true);
    if (!reader.canRead()) return std::nullopt;
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > 20000 || size.height() > 20000)) return std::nullopt;
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

const char* MessagesPicture::refusalOf(const std::filesystem::path& file) {
    QImageReader reader(QString::fromStdString(file.string()));
    if (!reader.canRead()) return notAPicture;
    const QSize size = reader.size();
    const qint64 bytes = qint64(std::max(0, size.width())) * std::max(0, size.height()) * 4;
    if (size.isValid() && (size.width() > 20000 || size.height() > 20000 || bytes > qint64(allocationMegabytes) * 1024 * 1024))
        return tooLarge;
    return notAPicture;  // a picture's name and header over data that does not decode
}

void MessagesPicture::load(std::vector<Item> items, QObject* context,
                           std::function<void(std::vector<Staged>, int, int)> done) {
    QPointer<QObject> guard(context);
    QThreadPool::globalInstance()->start([items = std::move(items), guard, done = std::move(done)]() mutable {
        // Items are handled in their own order, so the staged pictures keep the order of the drop.
        std::vector<std::pair<Bytes, QImage>> fitted;
        int rejected = 0, tooBig = 0;
        for (const auto& item : items) {
            std::optional<QImage> image;
            const auto* path = std::get_if<std::filesystem::path>(&item);
            if (path)
                image = read(*path);
            else
                image = std::get<QImage>(item);
            const auto data = image ? fit(*image) : std::nullopt;
            if (!data) {
                ++rejected;
                // A picture that no size fits, or one too large to decode at all.
                if (image || (path && refusalOf(*path) == tooLarge)) ++tooBig;
                continue;
            }
            QImage thumbnail = QImage::fromData(reinterpret_cast<const uchar*>(data->data()), int(data->size()), "JPEG");
            if (thumbnail.isNull()) thumbnail = *image;
            fitted.emplace_back(*data, thumbnail.scaled(112, 112, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
        }
        // Posted to the application, which outlives the worker; the caller's context is checked there.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, fitted = std::move(fitted), rejected, tooBig, done = std::move(done)]() mutable {
                if (!guard) return;
                std::vector<Staged> staged;
                for (auto& [data, thumbnail] : fitted) {
                    Staged s;
                    s.data = std::move(data);
                    s.thumbnail = std::move(thumbnail);
                    staged.push_back(std::move(s));
                }
                done(std::move(staged), rejected, tooBig);
            },
            Qt::QueuedConnection);
    });
}

MessagesPicture::Chosen MessagesPicture::choose(QWidget* parent) {
    const QString file = QFileDialog::getOpenFileName(parent, QStringLiteral("Choose a picture to send as MMS"), dialogFolder(),
                                                      QStringLiteral("Pictures (*.png *.jpg *.jpeg *.gif *.bmp *.webp *.heic *.tif *.tiff)"));
    if (file.isEmpty()) return {};
    rememberDialogFolder(file);
    return chosen(file.toStdString());
}

MessagesPicture::Chosen MessagesPicture::chosen(const std::filesystem::path& file) {
    const auto image = read(file);
    if (!image) return {std::nullopt, QString::fromUtf8(refusalOf(file))};
    auto data = fit(*image);
    if (!data) return {std::nullopt, QString::fromUtf8(tooLarge)};
    return {std::move(data), std::nullopt};
}

}  // namespace tandril
