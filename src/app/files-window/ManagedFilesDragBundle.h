#pragma once
#include <QMimeData>
#include <memory>
#include <vector>

#include "app/files/ManagedFilesDrag.h"

namespace tandril {

// The drag of one or more device entries: a list of file URLs, each entry copied from the device
// into its own private drag folder. The copies start when the drag starts; a drop target that asks
// for the list waits for them (through each entry's `Wait`). One entry also offers its own type.
// Main thread only.
class ManagedFilesDragBundle : public QMimeData {
public:
    ManagedFilesDragBundle(std::weak_ptr<ManagedFilesSession> session, const std::vector<ManagedFileItem>& items,
                           ManagedFilesDragData::Wait wait);

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;
    const std::vector<std::unique_ptr<ManagedFilesDragData>>& entries() const { return entries_; }
    // Starts every entry's copy.
    void prefetch() const;

    // The usual wait: runs the app's event loop, which runs its main queue, up to `seconds`.
    static ManagedFilesDragData::Wait eventLoopWait(int seconds);

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    std::vector<std::unique_ptr<ManagedFilesDragData>> entries_;
};

}  // namespace tandril
