#pragma once
// The details of one entry as a sheet of the files window: its glyph, name and kind, then Kind,
// Size (files only), Modified and Where, and Done (Return). A snapshot: it asks the session nothing.

#include "app/files/ManagedFileItem.h"

#include <QDialog>

#include <vector>

namespace tandril {

class ManagedFileInfo : public QDialog {
public:
    static constexpr int width = 380;
    // The "Where" text: the device's name, then the folders from the root to the one listed.
    static QString place(const std::string& deviceName, const std::vector<std::string>& folders);
    // The detail rows as (label, value), in order.
    static std::vector<std::pair<QString, QString>> rows(const ManagedFileItem& item, const QString& place);

    ManagedFileInfo(const ManagedFileItem& item, const QString& place, QWidget* parent);
};

}  // namespace tandril
