#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandril {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using MutableByteView = std::span<std::uint8_t>;

inline ByteView asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string asString(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The value of one hexadecimal digit of either case; -1 for any other character.
int hexDigitValue(char c);

// Lower-case hexadecimal, and its strict inverse (even length, hex digits only).
std::string toHex(ByteView bytes);
bool fromHex(std::string_view hex, Bytes& out);

// Standard base64 with padding; the decoder refuses anything else.
std::string toBase64(ByteView bytes);
bool fromBase64(std::string_view text, Bytes& out);

}  // namespace tandril
