#pragma once
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tandril {

// A request or channel id on the messages wire: 128 bits, written in lower-case 8-4-4-4-12 form.
struct MessagesUUID {
    std::array<std::uint8_t, 16> bytes{};

    // A fresh random (version 4) id.
    static MessagesUUID random();
    // Any hexadecimal case in the canonical 8-4-4-4-12 form; nothing for anything else.
    static std::optional<MessagesUUID> parse(std::string_view text);
    std::string text() const;  // lower case

    auto operator<=>(const MessagesUUID&) const = default;
    bool operator==(const MessagesUUID&) const = default;
};

}  // namespace tandril

template <>
struct std::hash<tandril::MessagesUUID> {
    std::size_t operator()(const tandril::MessagesUUID& id) const noexcept {
        std::uint64_t a = 0, b = 0;
        for (int i = 0; i < 8; ++i) a = a << 8 | id.bytes[i];
        for (int i = 8; i < 16; ++i) b = b << 8 | id.bytes[i];
        return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};
