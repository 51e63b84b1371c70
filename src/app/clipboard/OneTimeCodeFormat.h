#pragma once
#include <string_view>

namespace tandril {

// The shape of a one-time code: 4 to 8 digits, or 6 to 8 digits and capital letters with at least
// one digit. Anything else (lower case, spaces, punctuation, non-ASCII) is not a code.
struct OneTimeCodeFormat {
    static bool valid(std::string_view text);
};

}  // namespace tandril
