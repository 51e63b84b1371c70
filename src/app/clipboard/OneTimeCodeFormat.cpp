#include "app/clipboard/OneTimeCodeFormat.h"

namespace tandril {

bool OneTimeCodeFormat::valid(std::string_view text) {
    // Every accepted scalar is ASCII, so a byte count is a scalar count once non-ASCII is refused.
    if (text.size() < 4 || text.size() > 8) return false;
    bool allDigits = true;
    bool anyDigit = false;
    for (const char c : text) {
        const bool digit = c >= '0' && c <= '9';
        const bool capital = c >= 'A' && c <= 'Z';
        if (!digit && !capital) return false;
        allDigits = allDigits && digit;
        anyDigit = anyDigit || digit;
    }
    if (allDigits) return true;
    return text.size() >= 6 && anyDigit;
}

}  // namespace tandril
