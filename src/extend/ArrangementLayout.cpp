#include <algorithm>
#include <cmath>

#include "extend/DisplayArrangement.h"
#include "platform/common/Ascii.h"

namespace tandril {
namespace {

using Arr = DisplayArrangement;

// One layout pass: the fixed frames, the sizes to place, the result so far and what is decided.
class Solver {
public:
    Solver(const std::vector<Arr::Screen>& screens, const Arr::RecordLookup& record) : screens_(screens), lookup_(record) {
        for (const auto& s : screens)
            if (s.main) ordered_.push_back(&s);
        for (const auto& s : screens)
            if (!s.main) ordered_.push_back(&s);
    }

    std::map<std::string, Arr::Rect> fixed;
    std::map<std::string, Arr::Size> sizes;
    std::map<std::string, Arr::Placement> result;
    std::set<std::string> done;

    std::optional<Arr::Rect> place(const std::string& id, const std::set<std::string>& visiting) {
        if (done.count(id)) {
            auto it = result.find(id);
            return it == result.end() ? std::nullopt : std::optional(it->second.frame);
        }
        if (visiting.count(id)) return std::nullopt;
        auto size = sizes.find(id);
        if (size == sizes.end()) return std::nullopt;
        const auto rec = record_(id);
        auto v = visiting;
        v.insert(id);
        auto found = spot(rec, size->second, v);
        const auto occupied = occupiedFor(id);
        const bool free = found && freeOf(*found, occupied);
        if (found && !free) {
            if (auto slid = slideAlongEdge(*found, occupied)) {
                done.insert(id);
                Arr::Placement placement;
                placement.frame = *slid;
                placement.slid = true;
                result[id] = placement;
                return slid;
            }
        }
        if (!free) found = fallbackSpot(size->second, occupied);
        done.insert(id);  // decided, found or not: not tried again in this pass
        if (!found) return std::nullopt;
        Arr::Placement placement;
        placement.frame = *found;
        placement.saved = free;
        result[id] = placement;
        return found;
    }

    // A live display hanging on a device just placed reports where it would sit beside that frame.
    void carryFixed() {
        for (const auto& [id, rect] : fixed) {
            const auto& rec = record_(id);
            if (!rec || rec->legacy) continue;
            auto parent = Arr::anchoredDevice(rec->anchor);
            if (!parent || !sizes.count(*parent)) continue;
            auto anchor = result.find(*parent);
            if (anchor == result.end()) continue;
            auto logical = Arr::savedOrigin(*rec, anchor->second.frame, {rect.width, rect.height});
            if (!logical) continue;
            result[id].through = *parent;
            result[id].logical = *logical;
        }
    }

    // One display beside the screens alone: no chains, nothing occupied.
    std::optional<Arr::Rect> single(const std::optional<Arr::Record>& rec, Arr::Size size, bool* usedSaved) {
        if (usedSaved) *usedSaved = false;
        if (!Arr::usable(size)) return std::nullopt;
        if (rec && !Arr::anchoredDevice(rec->anchor))
            if (auto at = screenSpot(*rec, size); at && freeOf(*at, {})) {
                if (usedSaved) *usedSaved = true;
                return at;
            }
        return fallbackSpot(size, {});
    }

private:
    std::optional<Arr::Rect> spot(const std::optional<Arr::Record>& rec, Arr::Size size, const std::set<std::string>& visiting) {
        if (!rec) return std::nullopt;
        if (visiting.size() > static_cast<std::size_t>(Arr::chainLimit)) return std::nullopt;
        auto device = Arr::anchoredDevice(rec->anchor);
        if (!device) return screenSpot(*rec, size);
        if (visiting.count(*device)) return std::nullopt;
        if (sizes.count(*device) || fixed.count(*device)) {
            if (rec->legacy) return std::nullopt;  // only edge records hang on another device
            auto anchor = place(*device, visiting);
            if (!anchor) return std::nullopt;
            return Arr::savedOrigin(*rec, *anchor, size);
        }
        // The anchor takes no part in this layout: stand in for it at the spot its own record names.
        auto v = visiting;
        v.insert(*device);
        return spot(record_(*device), size, v);
    }

    std::optional<Arr::Rect> screenSpot(const Arr::Record& rec, Arr::Size size) const {
        for (const auto& s : screens_)
            if (s.uuid == rec.anchor) return Arr::savedOrigin(rec, s.bounds, size);
        return std::nullopt;
    }

    // Live displays hanging on `id` move with it, so they do not block it.
    std::vector<Arr::Rect> occupiedFor(const std::string& id) {
        std::vector<Arr::Rect> frames;
        for (const auto& [key, placement] : result) {
            if (fixed.count(key) && standIn(key, id)) continue;
            frames.push_back(placement.frame);
        }
        return frames;
    }

    bool freeOf(const Arr::Rect& rect, const std::vector<Arr::Rect>& occupied) const {
        if (!Arr::usable(rect)) return false;
        for (const auto& s : screens_)
            if (Arr::usable(s.bounds) && Arr::overlaps(rect, s.bounds)) return false;
        for (const auto& o : occupied)
            if (Arr::overlaps(rect, o)) return false;
        return true;
    }

    // The nearest free position along the screen side that `rect` touches; screens only, so a
    // display hanging on another device display slides only when it also touches a screen.
    std::optional<Arr::Rect> slideAlongEdge(const Arr::Rect& rect, const std::vector<Arr::Rect>& occupied) const {
        constexpr double touch = 0.5;
        for (const auto& screen : screens_) {
            const Arr::Rect& a = screen.bounds;
            if (!Arr::usable(a)) continue;
            bool alongX = false;
            if (std::fabs(rect.y - (a.y + a.height)) < touch || std::fabs(rect.y + rect.height - a.y) < touch) {
                if (!(Arr::overlap(rect.x, rect.x + rect.width, a.x, a.x + a.width) > 1)) continue;
                alongX = true;
            } else if (std::fabs(rect.x - (a.x + a.width)) < touch || std::fabs(rect.x + rect.width - a.x) < touch) {
                if (!(Arr::overlap(rect.y, rect.y + rect.height, a.y, a.y + a.height) > 1)) continue;
            } else {
                continue;
            }
            auto minOf = [&](const Arr::Rect& r) { return alongX ? r.x : r.y; };
            auto lengthOf = [&](const Arr::Rect& r) { return alongX ? r.width : r.height; };
            const double lo = minOf(a), extent = lengthOf(rect);
            const double hi = std::max(lo, minOf(a) + lengthOf(a) - extent);
            const double current = minOf(rect);
            std::vector<double> positions{lo, hi};
            auto around = [&](const Arr::Rect& r) {
                positions.push_back(minOf(r) - extent);
                positions.push_back(minOf(r) + lengthOf(r));
            };
            for (const auto& o : occupied) around(o);
            for (const auto& s : screens_)
                if (Arr::usable(s.bounds)) around(s.bounds);
            std::optional<Arr::Rect> best;
            double bestDistance = 0;
            for (double p : positions) {
                p = std::min(std::max(p, lo), hi);
                Arr::Rect moved = rect;
                (alongX ? moved.x : moved.y) = p;
                if (!freeOf(moved, occupied)) continue;
                if (!best || std::fabs(p - current) < bestDistance) {
                    best = moved;
                    bestDistance = std::fabs(p - current);
                }
            }
            if (best) return best;
        }
        return std::nullopt;
    }

    // Beside the main screen first, then the others: right, bottom, left, top, aligned at the start.
    std::optional<Arr::Rect> fallbackSpot(Arr::Size size, const std::vector<Arr::Rect>& occupied) const {
        for (const auto* screen : ordered_) {
            if (!Arr::usable(screen->bounds)) continue;
            for (auto edge : Arr::allEdges) {
                Arr::Record rec;
                rec.edge = edge;
                auto candidate = Arr::savedOrigin(rec, screen->bounds, size);
                if (candidate && freeOf(*candidate, occupied)) return candidate;
            }
        }
        return std::nullopt;
    }

    // The fixed device `a` hangs on `b` (being placed) through devices that are not fixed.
    bool standIn(const std::string& a, const std::string& b) {
        std::set<std::string> seen{a};
        std::string current = a;
        for (int step = 0; step < Arr::chainLimit + 1; ++step) {
            const auto& rec = record_(current);
            auto parent = rec ? Arr::anchoredDevice(rec->anchor) : std::nullopt;
            if (!parent || seen.count(*parent) || fixed.count(*parent)) return false;
            if (*parent == b) return sizes.count(b) > 0;
            seen.insert(*parent);
            current = *parent;
        }
        return false;
    }

    // The lookup reads stored records; one pass asks for each device once.
    const std::optional<Arr::Record>& record_(const std::string& id) {
        auto it = records_.find(id);
        if (it == records_.end()) it = records_.emplace(id, lookup_(id)).first;
        return it->second;
    }

    const std::vector<Arr::Screen>& screens_;
    std::vector<const Arr::Screen*> ordered_;
    const Arr::RecordLookup& lookup_;
    std::map<std::string, std::optional<Arr::Record>> records_;
};

}  // namespace

std::map<std::string, DisplayArrangement::Placement> DisplayArrangement::layout(
    const std::vector<std::pair<std::string, Size>>& devices, const std::vector<std::pair<std::string, Rect>>& fixed,
    const std::vector<Screen>& screens, const RecordLookup& record) {
    Solver solver(screens, record);
    for (const auto& [key, rect] : fixed) {
        const std::string k = asciiLowercased(key);
        if (!k.empty() && !solver.fixed.count(k) && usable(rect)) solver.fixed[k] = rect;
    }
    for (const auto& [id, size] : devices) {
        const std::string k = asciiLowercased(id);
        if (!k.empty() && !solver.fixed.count(k) && !solver.sizes.count(k) && usable(size)) solver.sizes[k] = size;
    }
    for (const auto& [k, rect] : solver.fixed) {
        Placement placement;
        placement.frame = rect;
        placement.saved = true;
        solver.result[k] = placement;
        solver.done.insert(k);
    }
    std::vector<std::string> keys;
    for (const auto& [k, size] : solver.sizes) keys.push_back(k);  // ascending byte order
    for (const auto& k : keys) solver.place(k, {});
    solver.carryFixed();
    return solver.result;
}

std::optional<DisplayArrangement::Rect> DisplayArrangement::resolveDisplayPlacement(const std::optional<Record>& record,
                                                                                    const std::vector<Screen>& screens,
                                                                                    Size size, bool* usedSaved) {
    const RecordLookup none = [](const std::string&) -> std::optional<Record> { return std::nullopt; };
    Solver solver(screens, none);
    return solver.single(record, size, usedSaved);
}

}  // namespace tandril
