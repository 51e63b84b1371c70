#include "platform/input/MemoryInputTap.h"

namespace tandril::input {

int MemoryInputTap::associate(bool attached) {
    calls.push_back(std::string("associate ") + (attached ? "1" : "0"));
    if (associateResult == 0) taken = !attached;
    return associateResult;
}

int MemoryInputTap::hideCursor() {
    calls.push_back("hide");
    if (hideResult == 0) hidden = true;
    return hideResult;
}

int MemoryInputTap::showCursor() {
    calls.push_back("show");
    if (showResult == 0) hidden = false;
    return showResult;
}

int MemoryInputTap::warp(Point to) {
    calls.push_back("warp " + std::to_string(static_cast<long long>(to.x)) + "," +
                    std::to_string(static_cast<long long>(to.y)));
    if (warpResult == 0) cursor = to;
    return warpResult;
}

int MemoryInputTap::shareKeyboard(bool shared) {
    calls.push_back(std::string("share ") + (shared ? "1" : "0"));
    keyboardShared = shared;
    return 0;
}

void MemoryInputTap::replayKey(std::uint16_t macKeyCode) { calls.push_back("replay " + std::to_string(macKeyCode)); }

}  // namespace tandril::input
