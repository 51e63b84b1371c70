#include "trusted-store/UnicodeText.h"

#include "platform/common/UnicodeCategories.h"
#include "platform/common/Utf8.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

namespace tandril::UnicodeText {
namespace {

locale_t utf8Locale() {
    static const locale_t locale = [] {
        locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return made;
    }();
    return locale;
}

}  // namespace

std::vector<char32_t> decode(std::string_view utf8) {
    const std::u32string scalars = decodeUtf8Replacing(utf8);
    return std::vector<char32_t>(scalars.begin(), scalars.end());
}

std::string encode(const std::vector<char32_t>& scalars) {
    return encodeUtf8(std::u32string_view(scalars.data(), scalars.size()));
}

bool isWhitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool isControlOrFormat(char32_t c) { return tandril::isControlOrFormat(c); }

char32_t toLower(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    const locale_t locale = utf8Locale();
    if (locale == static_cast<locale_t>(nullptr)) return c;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
}

std::string lowercased(std::string_view utf8) {
    auto scalars = decode(utf8);
    for (auto& c : scalars) c = toLower(c);
    return encode(scalars);
}

std::string trimmed(std::string_view utf8) {
    const auto scalars = decode(utf8);
    auto begin = std::find_if_not(scalars.begin(), scalars.end(), isWhitespace);
    auto end = std::find_if_not(scalars.rbegin(), std::make_reverse_iterator(begin), isWhitespace).base();
    return encode(std::vector<char32_t>(begin, end));
}

bool isLowerHex64(std::string_view text) {
    if (text.size() != 64) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace tandril::UnicodeText
