#pragma once
#include <string>

namespace tandril {

// Appends one Unicode scalar value as UTF-8. The caller passes a scalar (not a surrogate, at most
// U+10FFFF).
void appendUtf8(std::string& out, char32_t scalar);

}  // namespace tandril
