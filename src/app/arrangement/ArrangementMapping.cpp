#include "app/arrangement/ArrangementMapping.h"

#include <algorithm>

namespace tandril {

namespace {
using Rect = DisplayArrangement::Rect;
Rect unite(const std::optional<Rect>& a, const Rect& b) {
    if (!a) return b;
    const double x = std::min(a->x, b.x), y = std::min(a->y, b.y);
    const double right = std::max(a->x + a->width, b.x + b.width), bottom = std::max(a->y + a->height, b.y + b.height);
    return {x, y, right - x, bottom - y};
}
}  // namespace

ArrangementMapping ArrangementMapping::fit(const std::vector<DisplayArrangement::Screen>& screens,
                                           const std::map<std::string, Rect>& frames, double w, double h) {
    std::optional<Rect> all;
    for (const auto& screen : screens) all = unite(all, screen.bounds);
    for (const auto& [id, frame] : frames) all = unite(all, frame);
    ArrangementMapping m;
    if (!all) return m;
    m.empty = false;
    m.world = {all->x - margin, all->y - margin, all->width + 2 * margin, all->height + 2 * margin};
    m.scale = std::min(w / m.world.width, h / m.world.height);
    m.ox = (w - m.world.width * m.scale) * 0.5;
    m.oy = (h - m.world.height * m.scale) * 0.5;
    return m;
}

Rect ArrangementMapping::map(const Rect& r) const {
    return {(r.x - world.x) * scale + ox, (r.y - world.y) * scale + oy, r.width * scale, r.height * scale};
}

std::vector<Rect> ArrangementMapping::edgeMarks(const std::map<std::string, Rect>& still,
                                                const std::vector<DisplayArrangement::Screen>& screens) {
    std::vector<Rect> marks;
    for (auto it = still.begin(); it != still.end(); ++it) {
        std::vector<Rect> others;
        for (const auto& screen : screens) others.push_back(screen.bounds);
        for (auto later = std::next(it); later != still.end(); ++later) others.push_back(later->second);
        const auto touching = DisplayArrangement::touchingEdges(it->second, others, 1);
        marks.insert(marks.end(), touching.begin(), touching.end());
    }
    return marks;
}

}  // namespace tandril
