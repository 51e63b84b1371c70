#include "app/messages/MessagesText.h"

#include "platform/common/Utf8.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tandril::messagestext {

std::u32string scalars(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        std::size_t length;
        if (nextUtf8Scalar(text, i, c, length)) out.push_back(c);
        i += length;
    }
    return out;
}

std::string utf8(std::u32string_view scalars) { return encodeUtf8(scalars); }

bool isSpaceSeparator(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

bool isAlphanumeric(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isNumeric(char32_t c) {
    if (c >= '0' && c <= '9') return true;
    if (c < 0x80) return false;
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::size_t utf16Length(char32_t c) { return c >= 0x10000 ? 2 : 1; }

std::vector<std::string> graphemes(std::string_view text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks) {
        for (char32_t c : scalars(text)) out.push_back(utf8(std::u32string_view(&c, 1)));
        return out;
    }
    breaks->setText(source);
    for (int32_t start = breaks->first(), end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
        std::string cluster;
        source.tempSubStringBetween(start, end).toUTF8String(cluster);
        out.push_back(std::move(cluster));
    }
    return out;
}

std::string lastCharacters(const std::string& text, std::size_t count) {
    if (text.size() <= count) return text;
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return text.substr(text.size() - count);
    const std::u32string s = scalars(text);
    if (s.size() <= count) return text;
    return utf8(std::u32string_view(s).substr(s.size() - count));
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace tandril::messagestext
