#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// The one strict UTF-8 reader and writer. Strict means: no invalid lead or continuation bytes, no
// truncated sequence, no overlong form, no surrogate and nothing above U+10FFFF.
namespace tandril {

// Appends one Unicode scalar value as UTF-8. The caller passes a scalar (not a surrogate, at most
// U+10FFFF).
void appendUtf8(std::string& out, char32_t scalar);

// Reads the scalar that starts at byte `at` (< text.size()). On success sets `scalar` and `length`
// (1 to 4) and returns true; on a malformed sequence returns false with `length` 1, the byte to
// step over before reading on.
bool nextUtf8Scalar(std::string_view text, std::size_t at, char32_t& scalar, std::size_t& length);

bool validUtf8(std::string_view text);
// Appends the scalars of `text` to `out`; false (with `out` partly filled) on malformed text.
bool decodeUtf8(std::string_view text, std::u32string& out);
// Every scalar of `text`, each malformed byte read as U+FFFD.
std::u32string decodeUtf8Replacing(std::string_view text);
std::string encodeUtf8(std::u32string_view scalars);

}  // namespace tandril
