#pragma once
#include <concepts>
#include <cstddef>
#include <cstdint>

// Unsigned integers in network byte order, at a byte pointer the caller has sized.
namespace tandril {

template <std::unsigned_integral T>
constexpr void storeBigEndian(std::uint8_t* out, T value) {
    for (std::size_t i = sizeof(T); i-- > 0;) {
        out[i] = static_cast<std::uint8_t>(value);
        if constexpr (sizeof(T) > 1) value >>= 8;
    }
}

template <std::unsigned_integral T>
constexpr T loadBigEndian(const std::uint8_t* in) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        if constexpr (sizeof(T) > 1) value = static_cast<T>(value << 8);
        value = static_cast<T>(value | in[i]);
    }
    return value;
}

}  // namespace tandril
