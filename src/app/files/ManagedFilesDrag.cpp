#include "app/files/ManagedFilesDrag.h"

#include <QMimeDatabase>
#include <QUrl>

namespace tandril {

namespace {
const QString uriList = QStringLiteral("text/uri-list");
}

ManagedFilesDragData::ManagedFilesDragData(std::weak_ptr<ManagedFilesSession> session, ManagedFileItem item, Wait wait)
    : session_(std::move(session)), item_(std::move(item)), wait_(std::move(wait)) {}

QString ManagedFilesDragData::typeName() const {
    if (item_.folder) return QStringLiteral("inode/directory");
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(QString::fromStdString(item_.name), QMimeDatabase::MatchExtension);
    return type.isValid() ? type.name() : QStringLiteral("application/octet-stream");
}

QStringList ManagedFilesDragData::formats() const { return {uriList, typeName()}; }

bool ManagedFilesDragData::hasFormat(const QString& mimeType) const { return formats().contains(mimeType); }

void ManagedFilesDragData::fetch() const {
    if (started_) return;
    started_ = true;
    auto session = session_.lock();
    if (!session) {
        *result_ = ManagedFilesSession::Error::failure("This device is disconnected.");
        return;
    }
    auto result = result_;
    session->dragFile(item_, [result](ManagedFilesSession::Outcome<std::filesystem::path> outcome) { *result = std::move(outcome); });
}

QVariant ManagedFilesDragData::retrieveData(const QString& mimeType, QMetaType type) const {
    if (mimeType != uriList) return QMimeData::retrieveData(mimeType, type);
    fetch();
    auto result = result_;
    if (!result->has_value() && wait_) wait_([result] { return result->has_value(); });
    if (!result->has_value()) return {};
    const auto* path = std::get_if<std::filesystem::path>(&**result);
    if (!path) return {};
    return QVariantList{QUrl::fromLocalFile(QString::fromStdString(path->string()))};
}

}  // namespace tandril
