#pragma once
// The drag item of one attachment: a file URL whose full file is fetched from the phone when the
// drop target asks for it (Qt asks the item for its data only then; the drag itself carries only
// its formats), and handed over once it is on disk. Until then the request waits with `wait`, which
// keeps the main queue running (a nested event loop in the app, the test's own loop in tests), at
// most about five seconds. Main thread only.

#include <QMimeData>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/messages/MessagesModel.h"

namespace tandril {

class MessagesAttachmentDrag : public QMimeData {
public:
    // Runs the main queue until `done()` or the time-out; returns done().
    using Wait = std::function<bool(const std::function<bool()>& done)>;
    static constexpr int waitMilliseconds = 5000;
    // The app's wait: a nested event loop for at most waitMilliseconds.
    static Wait eventLoopWait();

    MessagesAttachmentDrag(MessagesModel& model, std::string device, std::int64_t messageId, SmsPart part, Wait wait);

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;
    // Starts fetching the full file (done by the first request for the data).
    void prefetch() const;
    const std::optional<std::filesystem::path>& file() const { return state_->file; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    struct State {
        bool started = false;
        bool finished = false;
        std::optional<std::filesystem::path> file;
    };
    MessagesModel& model_;
    std::string device_;
    std::int64_t messageId_;
    SmsPart part_;
    Wait wait_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tandril
