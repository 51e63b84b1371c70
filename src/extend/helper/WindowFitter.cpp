#include "extend/helper/WindowFitter.h"

#include <algorithm>
#include <string>

#include "platform/display/X11WindowList.h"
#include "platform/log/Log.h"

namespace tandril::extend {
namespace {

bool empty(const display::Rect& r) { return !(r.width > 0 && r.height > 0); }
bool contains(const display::Rect& outer, double x, double y) {
    return x >= outer.x && x < outer.x + outer.width && y >= outer.y && y < outer.y + outer.height;
}
bool contains(const display::Rect& outer, const display::Rect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

const Logger& fitterLog() {
    static const Logger logger("dev.halcyra.extend", "display");
    return logger;
}

}  // namespace

std::optional<display::Rect> windowFitFrame(const display::Rect& window, const display::Rect& displayBounds,
                                            const display::Rect& visible) {
    if (empty(window) || empty(visible)) return std::nullopt;
    if (!contains(displayBounds, window.x + window.width / 2, window.y + window.height / 2)) return std::nullopt;
    const display::Rect grown{visible.x - 1, visible.y - 1, visible.width + 2, visible.height + 2};
    if (contains(grown, window)) return std::nullopt;
    const double width = std::min(window.width, visible.width), height = std::min(window.height, visible.height);
    const double x = std::min(std::max(window.x, visible.x), visible.x + visible.width - width);
    const double y = std::min(std::max(window.y, visible.y), visible.y + visible.height - height);
    return display::Rect{x, y, width, height};
}

int WindowFitter::fitWindows(display::X11WindowList& windows, const display::Rect& bounds) {
    if (empty(bounds) || windows.primaryButtonDown()) return 0;
    const display::Rect visible = windows.usableArea(bounds);
    int moved = 0;
    for (const auto& w : windows.windows()) {
        if (!w.ordinary || (w.pid != 0 && w.pid == ownPid_)) continue;
        const auto target = windowFitFrame(w.frame, bounds, visible);
        if (!target) continue;
        const auto known = fitted_.find(w.id);
        if (known != fitted_.end() && known->second == w.frame) continue;
        if (w.fullScreen || !windows.moveResize(w.id, *target)) {
            fitted_[w.id] = w.frame;  // not tried again until it moves
            continue;
        }
        fitted_[w.id] = *target;
        fitterLog().info("Extend fitted a window to the tablet display");
        ++moved;
    }
    return moved;
}

int WindowFitter::returnWindows(display::X11WindowList& windows, const display::Rect& retired,
                                const display::Rect& target) {
    if (empty(retired) || empty(target)) return 0;
    const display::Rect visible = windows.usableArea(target);
    int moved = 0;
    for (const auto& w : windows.windows()) {
        if (!w.ordinary || (w.pid != 0 && w.pid == ownPid_)) continue;
        const auto frame = windowFitFrame(w.frame, retired, visible);
        if (!frame || !windows.moveResize(w.id, *frame)) continue;
        fitted_.erase(w.id);
        ++moved;
    }
    if (moved > 0) fitterLog().info("Extend moved " + std::to_string(moved) + " window(s) off the retired display");
    return moved;
}

}  // namespace tandril::extend
