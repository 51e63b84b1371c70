#include "app/model/DeviceRow.h"

#include "app/roster/AndroidModelCatalog.h"

namespace tandril {

std::string androidDisplayName(const std::string& reported) { return AndroidModelCatalog::displayName(reported); }

std::string DeviceRow::displayName() const { return distinctName ? *distinctName : androidDisplayName(name); }

}  // namespace tandril
