#include <algorithm>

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
        std::optional<Arr::Rect> frame;
        bool saved = false;
        if (auto s = spot(rec, size->second, v); s && free(*s, id)) {
            frame = s;
            saved = true;
        } else {
            for (const auto* screen : ordered_) {
                for (auto edge : Arr::allEdges) {
                    const auto candidate = Arr::frame(edge, 0, screen->bounds, size->second);
                    if (free(candidate, id)) {
                        frame = candidate;
                        break;
                    }
                }
                if (frame) break;
            }
        }
        done.insert(id);
        if (frame) result[id] = {*frame, saved};
        return frame;
    }

private:
    std::optional<Arr::Rect> spot(const std::optional<Arr::Record>& rec, Arr::Size size, const std::set<std::string>& visiting) {
        if (!rec) return std::nullopt;
        if (visiting.size() > static_cast<std::size_t>(Arr::chainLimit)) return std::nullopt;
        auto device = Arr::anchoredDevice(rec->anchor);
        if (!device) return Arr::frame(*rec, size, screens_);
        if (visiting.count(*device)) return std::nullopt;
        if (sizes.count(*device) || fixed.count(*device)) {
            auto anchor = place(*device, visiting);
            if (!anchor) return std::nullopt;
            return Arr::frame(rec->edge, rec->fraction, *anchor, size);
        }
        // The anchor takes no part in this layout: stand in for it at the spot its own record names.
        auto v = visiting;
        v.insert(*device);
        return spot(record_(*device), size, v);
    }

    bool free(const Arr::Rect& rect, const std::string& id) {
        for (const auto& s : screens_)
            if (Arr::overlaps(rect, s.bounds)) return false;
        for (const auto& [key, placement] : result) {
            if (fixed.count(key) && standIn(key, id)) continue;
            if (Arr::overlaps(rect, placement.frame)) return false;
        }
        return true;
    }

    // The fixed device `a` hangs on `b` (being placed) through devices that are not fixed.
    bool standIn(const std::string& a, const std::string& b) {
        std::set<std::string> seen{a};
        std::string current = a;
        for (int step = 0; step < Arr::chainLimit + 1; ++step) {
            auto rec = record_(current);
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
        if (!solver.fixed.count(k) && rect.width > 0 && rect.height > 0) solver.fixed[k] = rect;
    }
    for (const auto& [id, size] : devices) {
        const std::string k = asciiLowercased(id);
        if (!solver.fixed.count(k) && !solver.sizes.count(k) && size.width > 0 && size.height > 0) solver.sizes[k] = size;
    }
    for (const auto& [k, rect] : solver.fixed) {
        solver.result[k] = {rect, true};
        solver.done.insert(k);
    }
    std::vector<std::string> keys;
    for (const auto& [k, size] : solver.sizes) keys.push_back(k);  // ascending byte order
    for (const auto& k : keys) solver.place(k, {});
    return solver.result;
}

}  // namespace tandril
