#include "app/messages-window/MessagesAttachmentDrag.h"

#include <QEventLoop>
#include <QTimer>
#include <QUrl>

namespace tandril {

MessagesAttachmentDrag::Wait MessagesAttachmentDrag::eventLoopWait() {
    return [](const std::function<bool()>& done) {
        if (done()) return true;
        QEventLoop loop;
        QTimer poll;  // the loop ends as soon as the file is there, or at the deadline
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done()) loop.quit();
        });
        poll.start(20);
        QTimer::singleShot(waitMilliseconds, &loop, &QEventLoop::quit);
        loop.exec();
        return done();
    };
}

MessagesAttachmentDrag::MessagesAttachmentDrag(MessagesModel& model, std::string device, std::int64_t messageId,
                                               SmsPart part, Wait wait)
    : model_(model), device_(std::move(device)), messageId_(messageId), part_(std::move(part)), wait_(std::move(wait)) {}

QStringList MessagesAttachmentDrag::formats() const { return {QStringLiteral("text/uri-list")}; }

bool MessagesAttachmentDrag::hasFormat(const QString& mimeType) const { return mimeType == QLatin1String("text/uri-list"); }

void MessagesAttachmentDrag::prefetch() const {
    if (state_->started) return;
    state_->started = true;
    std::weak_ptr<State> weak = state_;
    model_.loadOriginal(device_, messageId_, part_, [weak](const std::optional<std::filesystem::path>& file) {
        if (auto state = weak.lock()) {
            state->finished = true;
            state->file = file;
        }
    });
}

QVariant MessagesAttachmentDrag::retrieveData(const QString& mimeType, QMetaType type) const {
    if (mimeType != QLatin1String("text/uri-list")) return {};
    prefetch();
    const auto state = state_;
    if (!state->finished && wait_) wait_([state] { return state->finished; });
    if (!state->file) return {};
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(state->file->string()));
    if (type.id() == QMetaType::QString || type.id() == QMetaType::QByteArray)
        return QString::fromUtf8(url.toEncoded()) + QStringLiteral("\r\n");
    return QVariant(QList<QVariant>{url});
}

}  // namespace tandril
