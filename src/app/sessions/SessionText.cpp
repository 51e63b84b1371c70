#include "app/sessions/SessionText.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <memory>

namespace tandril::sessiontext {

bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    const auto n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        char32_t cp;
        if (c < 0x80) { ++i; continue; }
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
        else return false;
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += len;
    }
    return true;
}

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
