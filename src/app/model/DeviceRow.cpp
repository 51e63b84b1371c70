#include "app/model/DeviceRow.h"

namespace tandril {

std::string androidDisplayName(const std::string& reported) { return reported; }

std::string DeviceRow::displayName() const { return distinctName ? *distinctName : androidDisplayName(name); }

}  // namespace tandril
