#include "app/sessions/SessionText.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <memory>

namespace tandril::sessiontext {

namespace {

// Byte offsets of the grapheme boundaries after each of the first `limit` clusters (all when
// limit is npos). Malformed input is counted by ICU's replacement rules.
std::size_t graphemeWalk(std::string_view utf8, std::size_t limit, std::size_t* endByte) {
    *endByte = 0;
    if (utf8.empty()) return 0;
    UErrorCode status = U_ZERO_ERROR;
    UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    if (U_FAILURE(status)) return 0;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::size_t count = 0;
    if (U_SUCCESS(status)) {
        it->setText(text, status);
        if (U_SUCCESS(status)) {
            it->first();
            for (int32_t at = it->next(); at != icu::BreakIterator::DONE; at = it->next()) {
                if (count == limit) break;
                ++count;
                *endByte = static_cast<std::size_t>(at);  // UTF-8 UText indexes are byte offsets
            }
        }
    }
    utext_close(text);
    return count;
}

}  // namespace

std::size_t graphemeCount(std::string_view utf8) {
    std::size_t end = 0;
    return graphemeWalk(utf8, std::string_view::npos, &end);
}

std::string graphemePrefix(std::string_view utf8, std::size_t limit) {
    std::size_t end = 0;
    graphemeWalk(utf8, limit, &end);
    return std::string(utf8.substr(0, end));
}

}  // namespace tandril::sessiontext
