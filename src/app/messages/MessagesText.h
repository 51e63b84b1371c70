#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Unicode facts the messages core needs (categories, numeric characters, graphemes), over ICU;
// normalisation and the order of names are in platform/text.
namespace tandril::messagestext {

// Strict UTF-8 is read and written by platform/common/Utf8.h, control and format characters are
// told by platform/common/UnicodeCategories.h.
// Scalars of a string; malformed bytes are skipped (callers hand in valid text).
std::u32string scalars(std::string_view text);
std::string utf8(std::u32string_view scalars);
// The last `count` scalars of a text (the whole text when it is shorter).
std::string lastCharacters(const std::string& text, std::size_t count);
bool endsWith(const std::string& text, const std::string& tail);


bool isSpaceSeparator(char32_t c);    // Zs
bool isAlphanumeric(char32_t c);      // L, M, N
bool isNumeric(char32_t c);           // Numeric_Type other than None
// The extended grapheme clusters of a text, in order.
std::vector<std::string> graphemes(std::string_view text);

std::size_t utf16Length(char32_t c);

}  // namespace tandril::messagestext
