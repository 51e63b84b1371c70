#pragma once
#include <string>
#include <string_view>

// Canonical composition (NFC) of texts, over ICU: names and keys that a phone may send in either
// normal form are compared and stored composed.
namespace tandril::collation {

std::string nfc(std::string_view text);
// Canonically equivalent forms count as equal.
bool canonicallyEqual(std::string_view a, std::string_view b);

}  // namespace tandril::collation
