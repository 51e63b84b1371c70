#pragma once
#include <string>
#include <string_view>

// Unicode normalisation, over ICU.
namespace tandril::normalization {

// The text in Normalization Form C; text that does not convert comes back as it was.
std::string nfc(std::string_view text);
// Canonically equivalent forms count as equal.
bool canonicallyEqual(std::string_view a, std::string_view b);

}  // namespace tandril::normalization
