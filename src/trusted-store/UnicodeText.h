#pragma once
#include <string>
#include <string_view>
#include <vector>

// The few Unicode rules device names need (white space, control and format characters, lower
// case), on code points decoded from UTF-8. Malformed UTF-8 decodes to U+FFFD.
namespace tandril::UnicodeText {

std::vector<char32_t> decode(std::string_view utf8);
std::string encode(const std::vector<char32_t>& scalars);

// The White_Space property (spaces, tabs, line breaks, no-break spaces).
bool isWhitespace(char32_t c);
// General category Cc or Cf.
bool isControlOrFormat(char32_t c);
// Simple lower-case mapping.
char32_t toLower(char32_t c);

std::string lowercased(std::string_view utf8);
// Trims white space and line breaks from both ends.
std::string trimmed(std::string_view utf8);

// True when every byte is a digit or a lowercase letter a-f and there are exactly 64 of them.
bool isLowerHex64(std::string_view text);

}  // namespace tandril::UnicodeText
