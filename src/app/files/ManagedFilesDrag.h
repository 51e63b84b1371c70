#pragma once
#include <QMimeData>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/files/ManagedFilesSession.h"

namespace tandril {

// The drag item of one device entry: a file URL whose file is written only when a drop target
// asks for it. The copy goes into a fresh private drag folder through the session; until it is
// there, the request waits with `wait`, which keeps the main queue running (a nested event loop in
// the app, the test's run loop in tests). Main thread only.
class ManagedFilesDragData : public QMimeData {
public:
    // Runs the main queue until `done()` or the time-out; returns done().
    using Wait = std::function<bool(const std::function<bool()>& done)>;

    ManagedFilesDragData(std::weak_ptr<ManagedFilesSession> session, ManagedFileItem item, Wait wait);

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;
    // The entry's suggested name and its type: the folder type, the extension's type, or plain data.
    const ManagedFileItem& item() const { return item_; }
    QString typeName() const;
    // The copy's place once it is written; its error when the copy failed.
    const std::optional<ManagedFilesSession::Outcome<std::filesystem::path>>& result() const { return *result_; }
    // Starts the copy ahead of a drop (the window may, once the drag begins).
    void prefetch() const { fetch(); }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    void fetch() const;

    std::weak_ptr<ManagedFilesSession> session_;
    ManagedFileItem item_;
    Wait wait_;
    std::shared_ptr<std::optional<ManagedFilesSession::Outcome<std::filesystem::path>>> result_ =
        std::make_shared<std::optional<ManagedFilesSession::Outcome<std::filesystem::path>>>();
    mutable bool started_ = false;
};

}  // namespace tandril
