#include "app/devices/DeviceRow.h"

#include "app/roster/AndroidModelCatalog.h"

namespace tandril {

std::string androidDisplayName(const std::string& reported) { return AndroidModelCatalog::displayName(reported); }

std::string DeviceRow::displayName() const { return distinctName ? *distinctName : androidDisplayName(name); }

const DeviceRow* findDeviceRow(const std::vector<DeviceRow>& rows, const std::string& id) {
    for (const auto& row : rows)
        if (row.id == id) return &row;
    return nullptr;
}

}  // namespace tandril
