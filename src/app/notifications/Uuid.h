#pragma once
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandril {

// A 128-bit identifier as the notification wire carries it: 36 characters, 8-4-4-4-12 hexadecimal
// digits joined by hyphens. Parsing accepts any letter case; writing names the case, since the wire
// uses upper case in some messages and lower case in others.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // A fresh random (version 4) identifier.
    static Uuid random();
    // The canonical hyphenated form in any letter case; nothing else (no braces, no missing hyphens).
    static std::optional<Uuid> parse(std::string_view text);

    std::string upper() const;
    std::string lower() const;

    auto operator<=>(const Uuid&) const = default;
    bool operator==(const Uuid&) const = default;
};

}  // namespace tandril
