#pragma once
#include <string>
#include <string_view>

// The localized standard order of names shown in lists, over ICU: the user's locale, case
// ignored, digit runs by numeric value.
namespace tandril::collation {

// <0, 0 or >0.
int localizedStandardCompare(std::string_view a, std::string_view b);
// A byte string whose plain order is localizedStandardCompare's order, for sorting many texts.
std::string localizedStandardSortKey(std::string_view text);

}  // namespace tandril::collation
