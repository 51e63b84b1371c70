#pragma once
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tandril {

// A 128-bit identifier written as 36 characters: 8-4-4-4-12 hexadecimal digits joined by hyphens.
// Parsing accepts any letter case; writing names the case, since some wires use upper case and
// others lower case. A wire that allows only one case checks the text against upper() or lower().
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // A fresh random (version 4) identifier from the secure generator; throws crypto::CryptoError
    // when the generator fails.
    static Uuid random();
    // The canonical hyphenated form in any letter case; nothing else (no braces, no missing hyphens).
    static std::optional<Uuid> parse(std::string_view text);

    std::string upper() const;
    std::string lower() const;

    auto operator<=>(const Uuid&) const = default;
    bool operator==(const Uuid&) const = default;
};

}  // namespace tandril

template <>
struct std::hash<tandril::Uuid> {
    std::size_t operator()(const tandril::Uuid& id) const noexcept {
        std::uint64_t a = 0, b = 0;
        for (int i = 0; i < 8; ++i) a = a << 8 | id.bytes[i];
        for (int i = 8; i < 16; ++i) b = b << 8 | id.bytes[i];
        return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};
