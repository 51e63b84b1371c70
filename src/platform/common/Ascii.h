#pragma once
// ASCII case folding for identifiers, keys, header names and schemes: never the C library's
// locale-dependent tolower, so a Turkish or other locale cannot change how a name compares.
#include <string>
#include <string_view>

namespace tandril {

inline std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace tandril
