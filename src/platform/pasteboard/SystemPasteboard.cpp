#include "platform/pasteboard/SystemPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>

#include <algorithm>
#include <stdexcept>

namespace tandril {

namespace {

constexpr const char* textPlain = "text/plain";
constexpr const char* textUtf8 = "text/plain;charset=utf-8";
constexpr const char* uriList = "text/uri-list";
constexpr const char* gnomeCopiedFiles = "x-special/gnome-copied-files";

QString mimeFor(std::string_view type) {
    if (type == PasteboardTypes::png) return "image/png";
    if (type == PasteboardTypes::jpeg) return "image/jpeg";
    if (type == PasteboardTypes::tiff) return "image/tiff";
    if (type == PasteboardTypes::fileURL || type == PasteboardTypes::url) return uriList;
    if (type == PasteboardTypes::concealed) return SystemPasteboard::passwordManagerHint;
    return QString::fromUtf8(type.data(), static_cast<qsizetype>(type.size()));
}

Bytes toBytes(const QByteArray& data) { return Bytes(data.begin(), data.end()); }

bool holdsFileURL(const QByteArray& list) {
    for (const QByteArray& line : list.split('\n')) {
        if (line.trimmed().toLower().startsWith("file:")) return true;
    }
    return false;
}

}  // namespace

struct SystemPasteboard::Impl {
    QClipboard* board = nullptr;
    QObject context;
    long count = 0;
    bool writing = false;
    const QMimeData* written = nullptr;
    bool cleared = false;

    // Our own copy, or the emptiness our own clear left: X reports our clear a second time, later.
    bool ours() const {
        if (board->ownsClipboard()) return written && board->mimeData() == written;
        if (!cleared) return false;
        const QMimeData* mime = board->mimeData();
        return !mime || mime->formats().isEmpty();
    }
};

bool SystemPasteboard::available() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

SystemPasteboard::SystemPasteboard() : impl_(std::make_unique<Impl>()) {
    if (!available()) throw std::logic_error("the system pasteboard needs a QGuiApplication");
    impl_->board = QGuiApplication::clipboard();
    Impl* impl = impl_.get();
    QObject::connect(impl->board, &QClipboard::dataChanged, &impl->context, [impl] {
        if (impl->writing || impl->ours()) return;
        impl->written = nullptr;
        impl->cleared = false;
        ++impl->count;
    });
}

SystemPasteboard::~SystemPasteboard() = default;

long SystemPasteboard::changeCount() const { return impl_->count; }

std::vector<std::string> SystemPasteboard::types() const {
    std::vector<std::string> out;
    const QMimeData* mime = impl_->board->mimeData();
    if (!mime) return out;
    auto add = [&out](std::string_view type) {
        if (std::find(out.begin(), out.end(), type) == out.end()) out.emplace_back(type);
    };
    for (const QString& format : mime->formats()) {
        if (format == textPlain || format == textUtf8 || format == "UTF8_STRING") {
            add(PasteboardTypes::string);
        } else if (format == "image/png") {
            add(PasteboardTypes::png);
        } else if (format == "image/jpeg") {
            add(PasteboardTypes::jpeg);
        } else if (format == "image/tiff") {
            add(PasteboardTypes::tiff);
        } else if (format == gnomeCopiedFiles) {
            add(PasteboardTypes::fileURL);
        } else if (format == uriList) {
            // Links copied in a browser come as URI lists too; only a local file is a copied file.
            if (holdsFileURL(mime->data(uriList))) add(PasteboardTypes::fileURL);
        } else if (format == passwordManagerHint) {
            if (mime->data(passwordManagerHint).trimmed() == "secret") add(PasteboardTypes::concealed);
        } else {
            add(format.toStdString());
        }
    }
    return out;
}

std::optional<Bytes> SystemPasteboard::data(std::string_view type) const {
    const QMimeData* mime = impl_->board->mimeData();
    if (!mime) return std::nullopt;
    if (type == PasteboardTypes::string) {
        if (!mime->hasText()) return std::nullopt;
        return toBytes(mime->text().toUtf8());
    }
    const QString format = mimeFor(type);
    if (!mime->hasFormat(format)) return std::nullopt;
    return toBytes(mime->data(format));
}

long SystemPasteboard::write(const std::vector<PasteboardEntry>& entries) {
    auto mime = std::make_unique<QMimeData>();
    for (const auto& [type, bytes] : entries) {
        const QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        if (type == PasteboardTypes::string) {
            mime->setText(QString::fromUtf8(data));
        } else if (type == PasteboardTypes::concealed) {
            mime->setData(passwordManagerHint, "secret");
        } else {
            mime->setData(mimeFor(type), data);
        }
    }
    const QMimeData* placed = mime.get();
    impl_->writing = true;
    impl_->board->setMimeData(mime.release());
    impl_->writing = false;
    impl_->written = placed;
    impl_->cleared = false;
    return ++impl_->count;
}

void SystemPasteboard::clear() {
    impl_->writing = true;
    impl_->board->clear();
    impl_->writing = false;
    impl_->written = nullptr;
    impl_->cleared = true;
    ++impl_->count;
}

}  // namespace tandril
