#pragma once
#include <cstring>
#include <string>

#include "platform/display/DisplaySystem.h"
#include "platform/display/MemoryDisplaySystem.h"

namespace tandril::displaystate::test {

inline display::Mode mode(std::uint32_t w, std::uint32_t h, double hz, std::uint64_t handle = 0) {
    return {w, h, w, h, hz, handle};
}

inline Bytes profileBytes(std::size_t size = 256, std::uint8_t fill = 0x11) {
    Bytes bytes(size, fill);
    if (size >= 132) std::memset(&bytes[128], 0, 4);  // no tags
    return bytes;
}

// A display whose every reading is available.
inline display::MemoryDisplaySystem::Display goodDisplay(display::DisplayID id, const std::string& uuid) {
    display::MemoryDisplaySystem::Display d;
    d.id = id;
    d.uuid = uuid;
    d.mode = mode(1920, 1080, 60, 1);
    d.modes = {mode(1920, 1080, 60, 1), mode(1280, 720, 60, 2), mode(2560, 1440, 59.94, 3)};
    d.bounds = {0, 0, 1920, 1080};
    d.profile = display::ColorProfile{profileBytes(), "Test profile"};
    d.gamma.samples = 4;
    d.gamma.red = d.gamma.green = d.gamma.blue = {0, 0.25f, 0.5f, 1};
    return d;
}

inline const char* uuidA = "11111111-2222-3333-4444-555555555555";
inline const char* uuidB = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";

inline void twoDisplays(display::MemoryDisplaySystem& system) {
    system.displays = {goodDisplay(1, uuidA), goodDisplay(2, uuidB)};
    system.displays[1].bounds.x = 1920;
    system.main = 1;
}

}  // namespace tandril::displaystate::test
