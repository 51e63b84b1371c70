#pragma once
// The input packets a device sends for its display: a pointer event at a point given in wire units
// (0 to 65535 across the display), a key by its code and modifiers, and text.
#include <cstdint>
#include <string>

#include "platform/common/Bytes.h"

namespace tandril::extend::input_packets {

inline Bytes pointer(std::uint8_t action, std::uint8_t button, std::uint16_t x, std::uint16_t y) {
    return {0x10, action, button, static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(x),
            static_cast<std::uint8_t>(y >> 8), static_cast<std::uint8_t>(y)};
}

inline Bytes key(std::uint16_t code, std::uint8_t modifiers) {
    return {0x14, static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code), modifiers};
}

inline Bytes text(const std::string& characters) {
    Bytes packet;
    packet.reserve(1 + characters.size());
    packet.push_back(0x13);
    packet.insert(packet.end(), characters.begin(), characters.end());
    return packet;
}

}  // namespace tandril::extend::input_packets
