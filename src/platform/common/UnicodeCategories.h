#pragma once

// General categories that several readers strip or refuse without needing a full Unicode library.
namespace tandril {

// General category Cc: U+0000-U+001F and U+007F-U+009F.
bool isControlCharacter(char32_t c);
// General category Cf (format characters), as of Unicode 15.
bool isFormatCharacter(char32_t c);
inline bool isControlOrFormat(char32_t c) { return isControlCharacter(c) || isFormatCharacter(c); }

}  // namespace tandril
