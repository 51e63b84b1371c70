#include <algorithm>
#include <cmath>

#include "extend/DisplayArrangement.h"
#include "platform/common/Ascii.h"

namespace tandril {
namespace {

double maxX(const display::Rect& r) { return r.x + r.width; }
double maxY(const display::Rect& r) { return r.y + r.height; }

}  // namespace

DisplayArrangement::Rect DisplayArrangement::frame(Edge edge, double fraction, const Rect& anchor, Size size) {
    const double alongY = anchor.y + std::max(0.0, anchor.height - size.height) * fraction;
    const double alongX = anchor.x + std::max(0.0, anchor.width - size.width) * fraction;
    switch (edge) {
    case Edge::right: return {maxX(anchor), alongY, size.width, size.height};
    case Edge::left: return {anchor.x - size.width, alongY, size.width, size.height};
    case Edge::bottom: return {alongX, maxY(anchor), size.width, size.height};
    case Edge::top: return {alongX, anchor.y - size.height, size.width, size.height};
    }
    return {};
}

std::optional<DisplayArrangement::Rect> DisplayArrangement::frame(const Record& record, Size size,
                                                                  const std::vector<Screen>& screens) {
    for (const auto& screen : screens)
        if (screen.uuid == record.anchor) return savedOrigin(record, screen.bounds, size);
    return std::nullopt;
}

bool DisplayArrangement::overlaps(const Rect& a, const Rect& b) {
    const double width = std::min(maxX(a), maxX(b)) - std::max(a.x, b.x);
    const double height = std::min(maxY(a), maxY(b)) - std::max(a.y, b.y);
    return width > 1 && height > 1;
}

std::vector<DisplayArrangement::Rect> DisplayArrangement::touchingEdges(const Rect& rect, const std::vector<Rect>& others,
                                                                        double slack) {
    std::vector<Rect> segments;
    for (const auto& o : others) {
        const double x0 = std::max(rect.x, o.x), x1 = std::min(maxX(rect), maxX(o));
        if (x1 > x0) {
            if (std::fabs(rect.y - maxY(o)) <= slack) segments.push_back({x0, maxY(o), x1 - x0, 0});
            if (std::fabs(maxY(rect) - o.y) <= slack) segments.push_back({x0, o.y, x1 - x0, 0});
        }
        const double y0 = std::max(rect.y, o.y), y1 = std::min(maxY(rect), maxY(o));
        if (y0 < y1) {
            if (std::fabs(rect.x - maxX(o)) <= slack) segments.push_back({maxX(o), y0, 0, y1 - y0});
            if (std::fabs(maxX(rect) - o.x) <= slack) segments.push_back({o.x, y0, 0, y1 - y0});
        }
    }
    return segments;
}

std::optional<DisplayArrangement::Record> DisplayArrangement::snap(const Rect& rect, const std::vector<Screen>& screens,
                                                                   const std::vector<Rect>& others,
                                                                   const std::map<std::string, Rect>& devices,
                                                                   const std::vector<Rect>& carried) {
    std::vector<std::pair<std::string, Rect>> candidates;
    for (const auto& screen : screens) candidates.emplace_back(screen.uuid, screen.bounds);
    for (const auto& [key, frame] : devices) candidates.emplace_back(deviceAnchor(key), frame);  // map order is byte order
    std::vector<Rect> obstacles;
    for (const auto& screen : screens) obstacles.push_back(screen.bounds);
    obstacles.insert(obstacles.end(), others.begin(), others.end());

    std::optional<Record> best;
    double bestDistance = 0;
    const Size size{rect.width, rect.height};
    for (const auto& [anchor, bounds] : candidates) {
        for (Edge edge : allEdges) {
            const bool vertical = edge == Edge::right || edge == Edge::left;
            const double slack = vertical ? bounds.height - rect.height : bounds.width - rect.width;
            const double offset = vertical ? rect.y - bounds.y : rect.x - bounds.x;
            const double fraction = slack > 0 ? std::clamp(offset / slack, 0.0, 1.0) : 0.5;
            const Rect placed = frame(edge, fraction, bounds, size);
            const double dx = placed.x - rect.x, dy = placed.y - rect.y;
            std::vector<Rect> moved{placed};
            for (const auto& c : carried) moved.push_back({c.x + dx, c.y + dy, c.width, c.height});
            const bool blocked = std::any_of(moved.begin(), moved.end(), [&](const Rect& m) {
                return std::any_of(obstacles.begin(), obstacles.end(), [&](const Rect& o) { return overlaps(m, o); });
            });
            if (blocked) continue;
            const double distance = std::hypot(placed.x + placed.width / 2 - (rect.x + rect.width / 2),
                                               placed.y + placed.height / 2 - (rect.y + rect.height / 2));
            if (!best || distance < bestDistance) {
                best = Record{anchor, edge, fraction};
                bestDistance = distance;
            }
        }
    }
    return best;
}

std::optional<DisplayArrangement::Record> DisplayArrangement::fallback(Size size, const std::vector<Screen>& screens,
                                                                       const std::vector<Rect>& others) {
    std::vector<const Screen*> ordered;
    for (const auto& s : screens)
        if (s.main) ordered.push_back(&s);
    for (const auto& s : screens)
        if (!s.main) ordered.push_back(&s);
    std::vector<Rect> obstacles;
    for (const auto& s : screens) obstacles.push_back(s.bounds);
    obstacles.insert(obstacles.end(), others.begin(), others.end());
    for (const Screen* screen : ordered)
        for (Edge edge : allEdges) {
            const Rect placed = frame(edge, 0, screen->bounds, size);
            if (std::none_of(obstacles.begin(), obstacles.end(), [&](const Rect& o) { return overlaps(placed, o); }))
                return Record{screen->uuid, edge, 0};
        }
    return std::nullopt;
}

std::string DisplayArrangement::deviceAnchor(const std::string& deviceID) {
    return std::string(devicePrefix) + asciiLowercased(deviceID);
}

std::optional<std::string> DisplayArrangement::anchoredDevice(const std::string& anchor) {
    if (anchor.rfind(devicePrefix, 0) != 0) return std::nullopt;
    std::string rest = asciiLowercased(anchor.substr(devicePrefix.size()));
    if (rest.empty()) return std::nullopt;
    return rest;
}

std::set<std::string> DisplayArrangement::descendants(const std::string& root, const std::vector<std::string>& candidates,
                                                      const RecordLookup& record) {
    const std::string r = asciiLowercased(root);
    std::set<std::string> result;
    for (const auto& candidate : candidates) {
        const std::string c = asciiLowercased(candidate);
        if (c == r) continue;
        std::set<std::string> seen{c};
        std::string current = c;
        for (int step = 0; step < chainLimit + 1; ++step) {
            auto rec = record(current);
            auto parent = rec ? anchoredDevice(rec->anchor) : std::nullopt;
            if (!parent || seen.count(*parent)) break;
            if (*parent == r) {
                result.insert(c);
                break;
            }
            seen.insert(*parent);
            current = *parent;
        }
    }
    return result;
}

}  // namespace tandril
