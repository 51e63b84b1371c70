#pragma once
#include <string>
#include <vector>

#include "platform/input/InputTap.h"

namespace tandril::input {

// The tap's twin: tests feed events with emit() and read what the session asked of it.
class MemoryInputTap final : public InputTap {
public:
    int associate(bool attached) override;
    int hideCursor() override;
    int showCursor() override;
    int warp(Point to) override;
    std::optional<Point> location() override { return cursor; }
    void replayKey(std::uint16_t macKeyCode) override;
    int shareKeyboard(bool shared) override;
    std::optional<std::pair<std::uint64_t, int>> frontWindow() override { return front; }
    void activateWindow(std::uint64_t window) override { calls.push_back("activate " + std::to_string(window)); }

    void emit(const TapEvent& event) {
        if (handler) handler(event);
    }

    Point cursor;
    bool taken = false, hidden = false, keyboardShared = false;
    std::optional<std::pair<std::uint64_t, int>> front;
    // Results of the next calls of each kind (0 succeeds).
    int associateResult = 0, hideResult = 0, showResult = 0, warpResult = 0;
    // "associate 0", "hide", "show", "warp 10,20", "replay 48", "share 1", "activate 7", in call order.
    std::vector<std::string> calls;
};

}  // namespace tandril::input
