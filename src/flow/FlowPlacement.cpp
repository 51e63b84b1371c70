#include "flow/FlowPlacement.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <set>

namespace tandril::flow {

namespace {

constexpr std::string_view presencePrefix = "flow-present.";

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

Rect rectOf(const display::Rect& r) { return {r.x, r.y, r.width, r.height}; }

bool processLives(int pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::string flowPresenceKey(const std::string& deviceID) { return std::string(presencePrefix) + lower(deviceID); }

std::vector<FlowNeighbourDisplay> flowScreens(const FlowPlacement& placement) {
    std::vector<FlowNeighbourDisplay> screens;
    for (const auto& display : placement.displays)
        if (display.screen) screens.push_back({display.displayID, display.bounds});
    return screens;
}

std::vector<FlowNeighbourEdge> placementNeighbours(const FlowPlacement& placement) {
    std::vector<FlowNeighbourDisplay> displays;
    for (const auto& display : placement.displays) displays.push_back({display.displayID, display.bounds});
    return FlowDeviceEdges::neighbours(placement.virtualBounds, displays, placement.devices, placement.standIns);
}

std::optional<FlowPlacement> resolveArrangementFixture(const FlowProfile& profile, const nlohmann::json& suite,
                                                       const std::vector<DisplayArrangement::Screen>& screens,
                                                       const std::vector<DisplayArrangement::LiveDeviceDisplay>& live,
                                                       const std::vector<FlowPresentDevice>& present) {
    using DA = DisplayArrangement;
    const double zoom = profile.zoom / 100.0;
    if (!(zoom > 0) || profile.displayUUID.empty()) return std::nullopt;
    const std::string id = lower(profile.displayUUID);
    const DA::Size size{profile.width / zoom, profile.height / zoom};
    const bool landscape = size.width > size.height;
    const std::optional<std::string> screen = profile.screen;

    // The keys as given first, then their lower-cased forms.
    auto keys = DA::lookupKeys(profile.displayUUID, screen, landscape);
    for (const auto& key : DA::lookupKeys(id, screen, landscape))
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    auto value = [&](const std::string& key) -> std::optional<nlohmann::json> {
        if (!suite.is_object() || !suite.contains(key) || !suite.at(key).is_object()) return std::nullopt;
        return suite.at(key);
    };
    // The most specific stored record decides, even when it can no longer be placed.
    std::optional<DA::Record> saved;
    for (const auto& key : keys) {
        if (auto found = value(key)) {
            saved = DA::Record::fromStored(found);
            break;
        }
    }
    const DA::RecordLookup lookup = [&](const std::string& device) -> std::optional<DA::Record> {
        if (device == id) return saved;
        return DA::Record::fromStored(value(DA::arrangementKey(device, std::nullopt, false)));
    };

    std::vector<std::pair<std::string, DA::Size>> devices{{id, size}};
    std::vector<std::pair<std::string, DA::Rect>> fixed;
    std::set<std::string> liveIDs;
    for (const auto& entry : live) {
        const std::string otherID = lower(entry.id);
        if (otherID.empty() || otherID == id) continue;
        fixed.emplace_back(otherID, entry.bounds);
        liveIDs.insert(otherID);
    }
    for (const auto& other : present) {
        const std::string otherID = lower(other.id);
        if (!otherID.empty() && otherID != id && !liveIDs.count(otherID)) devices.emplace_back(otherID, other.size);
    }
    const auto resolved = DA::layout(devices, fixed, screens, lookup);
    const auto mine = resolved.find(id);
    if (mine == resolved.end()) return std::nullopt;

    FlowPlacement placement;
    placement.virtualBounds = rectOf(mine->second.frame);
    placement.usedSaved = mine->second.saved;
    for (const auto& entry : screens) placement.displays.push_back({entry.displayID, rectOf(entry.bounds), true});
    std::vector<DA::Screen> liveSurfaces;
    for (const auto& entry : live) {
        if (lower(entry.id) == id) continue;
        placement.displays.push_back({entry.displayID, rectOf(entry.bounds), false});
        liveSurfaces.push_back({"live:" + std::to_string(entry.displayID), entry.displayID, entry.bounds, false});
    }
    for (const auto& other : present) {
        const std::string otherID = lower(other.id);
        if (otherID.empty() || otherID == id || liveIDs.count(otherID)) continue;
        const auto found = resolved.find(otherID);
        if (found == resolved.end()) continue;
        placement.devices.push_back({otherID, rectOf(found->second.frame)});
    }
    for (const auto& entry : live) {
        const auto found = resolved.find(lower(entry.id));
        if (found == resolved.end() || found->second.through != id || !found->second.logical) continue;
        placement.standIns.push_back({entry.displayID, rectOf(*found->second.logical), rectOf(entry.bounds)});
    }

    // The display side it hangs on: a physical screen's, else another device's live display.
    auto anchorOn = [&](const std::vector<DA::Screen>& anchors) {
        const auto captured = DA::capture(anchors, mine->second.frame);
        if (!captured) return false;
        for (const auto& entry : anchors) {
            if (entry.uuid != captured->anchor) continue;
            placement.displayID = entry.displayID;
            placement.edge = std::string(DA::rawValue(captured->edge));
            placement.anchorBounds = rectOf(entry.bounds);
            const Rect& a = placement.anchorBounds;
            const Rect& f = placement.virtualBounds;
            const bool vertical = captured->edge == DA::Edge::left || captured->edge == DA::Edge::right;
            placement.overlapStart = vertical ? std::max(a.minY(), f.minY()) : std::max(a.minX(), f.minX());
            placement.overlapEnd = vertical ? std::min(a.maxY(), f.maxY()) : std::min(a.maxX(), f.maxX());
            return true;
        }
        return false;
    };
    if (anchorOn(screens) || anchorOn(liveSurfaces)) return placement;
    // No display side touches it: it hangs off the main screen (else the first) without a gate.
    auto main = std::find_if(screens.begin(), screens.end(), [](const auto& s) { return s.main; });
    if (main == screens.end() && !screens.empty()) main = screens.begin();
    if (main != screens.end()) {
        placement.displayID = main->displayID;
        placement.anchorBounds = rectOf(main->bounds);
    }
    return placement;
}

std::optional<FlowPlacement> resolvePlacementFixture(const FlowProfile& profile, const nlohmann::json& suite,
                                                     const std::vector<DisplayArrangement::Screen>& screens) {
    return resolveArrangementFixture(profile, suite, screens, {}, {});
}

std::optional<FlowPlacement> resolvePlacement(const FlowProfile& profile, display::DisplaySystem& displays,
                                              const UserDefaults& store) {
    constexpr std::size_t capacity = 32;
    const auto active = displays.activeDisplays(capacity);
    if (active.error != 0 || active.ids.size() == capacity) return std::nullopt;
    const auto screens = DisplayArrangement::screens(displays);
    const nlohmann::json suite = store.dictionaryRepresentation();
    std::vector<FlowPresentDevice> present;
    if (suite.is_object()) {
        for (const auto& [key, value] : suite.items()) {
            if (!key.starts_with(presencePrefix) || !value.is_object()) continue;
            const auto pid = value.value("pid", nlohmann::json());
            const auto width = value.value("width", nlohmann::json());
            const auto height = value.value("height", nlohmann::json());
            if (!pid.is_number_integer() || !width.is_number() || !height.is_number()) continue;
            const auto process = pid.get<long long>();
            if (process <= 1 || process > INT32_MAX || process == ::getpid()) continue;
            const double w = width.get<double>(), h = height.get<double>();
            if (!(w > 0) || !(h > 0) || !processLives(static_cast<int>(process))) continue;
            present.push_back({key.substr(presencePrefix.size()), {w, h}});
        }
    }
    const auto live = DisplayArrangement::liveDeviceDisplays(displays, DisplayArrangement::knownDevices(suite), std::nullopt);
    return resolveArrangementFixture(profile, suite, screens, live, present);
}

}  // namespace tandril::flow
