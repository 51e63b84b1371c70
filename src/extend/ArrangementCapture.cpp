#include <algorithm>
#include <cmath>

#include "extend/DisplayArrangement.h"

namespace tandril {
namespace {

double maxX(const display::Rect& r) { return r.x + r.width; }
double maxY(const display::Rect& r) { return r.y + r.height; }

// A side counts when the frame lies within this gap of it and shares at least this much of it.
constexpr double touchGap = 1;
constexpr double minimumShared = 32;

}  // namespace

bool DisplayArrangement::usable(const Rect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) && r.width > 0 &&
           r.height > 0;
}

bool DisplayArrangement::usable(Size s) { return std::isfinite(s.width) && std::isfinite(s.height) && s.width > 0 && s.height > 0; }

double DisplayArrangement::overlap(double firstMin, double firstMax, double secondMin, double secondMax) {
    return std::max(0.0, std::min(firstMax, secondMax) - std::max(firstMin, secondMin));
}

double DisplayArrangement::placementFraction(double along, double travel) {
    if (!(travel > 0)) return 0.5;  // as long as the side or longer: centred
    const double f = along / travel;
    if (std::isnan(f)) return 0;
    return std::clamp(f, 0.0, 1.0);
}

std::optional<DisplayArrangement::Record> DisplayArrangement::captureAgainst(const std::string& anchorID, const Rect& d,
                                                                             const Rect& a, double* score) {
    if (!usable(d) || !usable(a)) return std::nullopt;
    const double h = overlap(d.x, maxX(d), a.x, maxX(a));
    const double v = overlap(d.y, maxY(d), a.y, maxY(a));
    struct Side {
        Edge edge;
        double gap, shared, along, travel;
    };
    const Side sides[] = {
        {Edge::right, std::fabs(d.x - maxX(a)), v, d.y - a.y, a.height - d.height},
        {Edge::left, std::fabs(maxX(d) - a.x), v, d.y - a.y, a.height - d.height},
        {Edge::bottom, std::fabs(d.y - maxY(a)), h, d.x - a.x, a.width - d.width},
        {Edge::top, std::fabs(maxY(d) - a.y), h, d.x - a.x, a.width - d.width},
    };
    const Side* best = nullptr;
    double bestShared = 0;
    for (const auto& side : sides) {
        if (side.gap <= touchGap && side.shared >= minimumShared && side.shared > bestShared) {
            best = &side;
            bestShared = side.shared;
        }
    }
    if (!best) return std::nullopt;
    if (score) *score = bestShared;
    Record record;
    record.anchor = anchorID;
    record.edge = best->edge;
    record.fraction = placementFraction(best->along, best->travel);
    return record;
}

std::optional<DisplayArrangement::Record> DisplayArrangement::capture(const std::vector<Screen>& anchors, const Rect& frame) {
    std::optional<Record> kept;
    double keptScore = 0;
    for (const auto& anchor : anchors) {
        if (anchor.uuid.empty() || !usable(anchor.bounds)) continue;
        double score = 0;
        auto record = captureAgainst(anchor.uuid, frame, anchor.bounds, &score);
        if (!record) continue;
        if (!kept || score > keptScore || (score == keptScore && record->anchor < kept->anchor)) {
            kept = std::move(record);
            keptScore = score;
        }
    }
    return kept;
}

std::optional<DisplayArrangement::Record> DisplayArrangement::capturePreferring(const std::vector<Screen>& anchors,
                                                                                const std::string& preferred,
                                                                                const Rect& frame) {
    for (const auto& anchor : anchors) {
        if (anchor.uuid != preferred) continue;
        if (usable(anchor.bounds))
            if (auto record = captureAgainst(anchor.uuid, frame, anchor.bounds)) return record;
        break;  // the first entry with the id is the one that counts
    }
    return capture(anchors, frame);
}

std::optional<DisplayArrangement::Rect> DisplayArrangement::savedOrigin(const Record& record, const Rect& anchor, Size size) {
    if (!usable(anchor) || !usable(size)) return std::nullopt;
    if (record.legacy) {
        const Rect placed{anchor.x + record.legacy->x, anchor.y + record.legacy->y, size.width, size.height};
        if (!captureAgainst(record.anchor, placed, anchor)) return std::nullopt;  // no longer touches its anchor
        return placed;
    }
    if (!std::isfinite(record.fraction) || record.fraction < 0 || record.fraction > 1) return std::nullopt;
    const Rect placed = frame(record.edge, record.fraction, anchor, size);
    if (!std::isfinite(placed.x) || !std::isfinite(placed.y)) return std::nullopt;
    return placed;
}

std::optional<DisplayArrangement::Repair> DisplayArrangement::mainDisplayRepair(const std::vector<RepairEntry>& entries,
                                                                                const std::optional<std::string>& preferred) {
    const RepairEntry* atOrigin = nullptr;
    const RepairEntry* firstPhysical = nullptr;
    const RepairEntry* preferredPhysical = nullptr;
    for (const auto& entry : entries) {
        if (entry.x == 0 && entry.y == 0) atOrigin = &entry;
        if (!entry.deviceDisplay) {
            if (!firstPhysical) firstPhysical = &entry;
            if (preferred && entry.uuid == *preferred) preferredPhysical = &entry;
        }
    }
    if (!atOrigin || !atOrigin->deviceDisplay) return std::nullopt;
    const RepairEntry* target = preferredPhysical ? preferredPhysical : firstPhysical;
    if (!target) return std::nullopt;
    return Repair{target->uuid, -target->x, -target->y};
}

}  // namespace tandril
