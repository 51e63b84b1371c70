#include "app/files-window/ManagedFilesDragBundle.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>

namespace tandril {

namespace {
const QString uriList = QStringLiteral("text/uri-list");
}

ManagedFilesDragBundle::ManagedFilesDragBundle(std::weak_ptr<ManagedFilesSession> session,
                                               const std::vector<ManagedFileItem>& items, ManagedFilesDragData::Wait wait) {
    for (const auto& item : items) entries_.push_back(std::make_unique<ManagedFilesDragData>(session, item, wait));
}

QStringList ManagedFilesDragBundle::formats() const {
    if (entries_.empty()) return {};
    if (entries_.size() == 1) return entries_.front()->formats();
    return {uriList};
}

bool ManagedFilesDragBundle::hasFormat(const QString& mimeType) const { return formats().contains(mimeType); }

void ManagedFilesDragBundle::prefetch() const {
    for (const auto& entry : entries_) entry->prefetch();
}

QVariant ManagedFilesDragBundle::retrieveData(const QString& mimeType, QMetaType type) const {
    if (mimeType != uriList) return QMimeData::retrieveData(mimeType, type);
    // Each entry's copy in the order dragged; one that failed is left out.
    QVariantList urls;
    for (const auto& entry : entries_) {
        for (const QUrl& url : entry->urls()) urls.push_back(url);
    }
    if (urls.isEmpty()) return {};
    return urls;
}

ManagedFilesDragData::Wait ManagedFilesDragBundle::eventLoopWait(int seconds) {
    return [seconds](const std::function<bool()>& done) {
        if (done()) return true;
        QEventLoop loop;
        QTimer poll;
        const QDeadlineTimer deadline(std::chrono::seconds{seconds});
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done() || deadline.hasExpired()) loop.quit();
        });
        poll.start(10);
        loop.exec();
        return done();
    };
}

}  // namespace tandril
