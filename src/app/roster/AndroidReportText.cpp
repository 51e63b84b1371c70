#include "app/roster/AndroidReportText.h"

#include "platform/common/UnicodeCategories.h"
#include "platform/common/Utf8.h"

namespace tandril {

std::string androidReportText(std::string_view text) {
    std::u32string kept;
    for (const char32_t c : decodeUtf8Replacing(text)) {
        if (kept.size() == 180) break;
        if (!isControlOrFormat(c)) kept.push_back(c);
    }
    return encodeUtf8(kept);
}

}  // namespace tandril
