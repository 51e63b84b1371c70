#include "extend/helper/DisplayPlacement.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <thread>

#include "extend/helper/PlacementTexts.h"
#include "platform/common/Ascii.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril::extend {
namespace placement {
namespace {

constexpr std::size_t anchorListLimit = 32;

bool apart(double ax, double ay, double bx, double by) { return std::fabs(ax - bx) > 1 || std::fabs(ay - by) > 1; }

std::int32_t whole(double v) { return static_cast<std::int32_t>(std::trunc(v)); }

// Every device's plain record; this device's own is `saved` (a posture record included).
DisplayArrangement::RecordLookup recordLookup(UserDefaults& store, const std::string& key, const std::optional<Record>& saved) {
    return [&store, key, saved](const std::string& id) -> std::optional<Record> {
        const std::string lower = asciiLowercased(id);
        if (lower == key) return saved;
        return Record::fromStored(store.object(DisplayArrangement::arrangementKey(lower, std::nullopt, true)));
    };
}

}  // namespace

std::optional<Record> savedArrangement(UserDefaults& store, const std::string& deviceID, const std::string& screen,
                                       bool landscape) {
    for (const auto& key : DisplayArrangement::lookupKeys(deviceID, screen, landscape)) {
        const auto value = store.object(key);
        if (value && value->is_object()) return Record::fromStored(value);
    }
    return std::nullopt;
}

std::vector<Screen> physicalAnchors(display::DisplaySystem& system, display::DisplayID excluded) {
    std::vector<Screen> anchors;
    const auto list = system.activeDisplays(anchorListLimit);
    if (list.error != 0 || list.ids.size() >= anchorListLimit) return anchors;
    const display::DisplayID main = system.mainDisplay();
    for (auto id : list.ids) {
        if (id == excluded || system.vendorNumber(id) == DisplayArrangement::virtualVendor) continue;
        const auto uuid = system.uuid(id);
        if (!uuid) continue;
        anchors.push_back({*uuid, id, system.bounds(id), id == main});
    }
    return anchors;
}

std::optional<DisplayArrangement::Placement> resolveDeviceSpot(display::DisplaySystem& system, UserDefaults& store,
                                                               const std::string& deviceID,
                                                               const std::optional<Record>& saved,
                                                               display::DisplayID own, const std::vector<Screen>& anchors,
                                                               std::vector<DisplayArrangement::LiveDeviceDisplay>* live,
                                                               DisplayArrangement::Size size) {
    const std::string key = asciiLowercased(deviceID);
    const auto lookup = recordLookup(store, key, saved);
    const auto known = DisplayArrangement::knownDevices(store.dictionaryRepresentation());
    const auto descendants = DisplayArrangement::descendants(key, known, lookup);
    std::vector<std::pair<std::string, DisplayArrangement::Rect>> fixed;
    if (live) live->clear();
    for (auto& entry : DisplayArrangement::liveDeviceDisplays(system, known, own)) {
        if (entry.id == key || descendants.count(entry.id)) continue;
        fixed.emplace_back(entry.id, entry.bounds);
        if (live) live->push_back(std::move(entry));
    }
    auto spots = DisplayArrangement::layout({{key, size}}, fixed, anchors, lookup);
    const auto found = spots.find(key);
    if (found == spots.end()) return std::nullopt;
    return found->second;
}

std::vector<FollowerMove> followerMoves(display::DisplaySystem& system, UserDefaults& store, const std::string& deviceID,
                                        const std::optional<Record>& record, display::DisplayID displayID,
                                        const std::vector<Screen>& anchors, const display::Rect& frame) {
    const std::string key = asciiLowercased(deviceID);
    const auto lookup = recordLookup(store, key, record);
    const auto known = DisplayArrangement::knownDevices(store.dictionaryRepresentation());
    const auto descendants = DisplayArrangement::descendants(key, known, lookup);
    if (descendants.empty()) return {};
    std::vector<std::pair<std::string, DisplayArrangement::Size>> toPlace;
    std::vector<std::pair<std::string, DisplayArrangement::Rect>> fixed{{key, frame}};
    std::vector<DisplayArrangement::LiveDeviceDisplay> followers;
    for (auto& entry : DisplayArrangement::liveDeviceDisplays(system, known, displayID)) {
        if (entry.id == key) continue;
        if (descendants.count(entry.id)) {
            toPlace.emplace_back(entry.id, DisplayArrangement::Size{entry.bounds.width, entry.bounds.height});
            followers.push_back(std::move(entry));
        } else {
            fixed.emplace_back(entry.id, entry.bounds);
        }
    }
    const auto spots = DisplayArrangement::layout(toPlace, fixed, anchors, lookup);
    std::vector<FollowerMove> moves;
    for (const auto& follower : followers) {
        const auto spot = spots.find(follower.id);
        if (spot == spots.end()) continue;  // left where it is
        const auto& f = spot->second.frame;
        if (apart(f.x, f.y, follower.bounds.x, follower.bounds.y)) moves.push_back({follower.displayID, f.x, f.y, follower.id});
    }
    return moves;
}

void configureFollowers(display::Configuration& configuration, const std::vector<FollowerMove>& moves, const Line& log) {
    for (const auto& move : moves) {
        configuration.setOrigin(move.displayID, whole(move.x), whole(move.y));
        char line[160];
        std::snprintf(line, sizeof line, placement_text::movedFollower, move.x, move.y);
        if (log) log(line);
    }
}

bool keepMacScreenMain(display::DisplaySystem& system, const std::string& reason,
                       const std::optional<std::string>& preferred, const Line& status) {
    const auto list = system.activeDisplays(anchorListLimit);
    if (list.error != 0 || list.ids.empty()) return false;
    std::vector<DisplayArrangement::RepairEntry> screens;
    for (auto id : list.ids) {
        const auto uuid = system.uuid(id);
        const auto bounds = system.bounds(id);
        screens.push_back({uuid ? *uuid : "display:" + std::to_string(id), bounds.x, bounds.y,
                           system.vendorNumber(id) == DisplayArrangement::virtualVendor});
    }
    const auto repair = DisplayArrangement::mainDisplayRepair(screens, preferred);
    char line[512];
    if (!repair) {
        if (system.vendorNumber(system.mainDisplay()) == DisplayArrangement::virtualVendor) {
            std::snprintf(line, sizeof line, placement_text::androidOnly, reason.c_str());
            if (status) status(line);
        }
        return false;
    }
    int code = 0;
    auto configuration = system.beginConfiguration();
    if (!configuration) code = 1000;
    for (std::size_t i = 0; configuration && code == 0 && i < list.ids.size(); ++i) {
        const auto id = list.ids[i];
        if (system.mirrorsDisplay(id) != 0) continue;
        code = configuration->setOrigin(id, whole(screens[i].x + repair->dx), whole(screens[i].y + repair->dy));
    }
    if (configuration) {
        if (code == 0) code = configuration->complete(display::Configuration::Scope::session);
        else configuration->cancel();
    }
    std::snprintf(line, sizeof line, placement_text::mainRestored, reason.c_str(), repair->uuid.c_str(), code);
    if (status) status(line);
    return code == 0;
}

bool soleActiveDisplayAtOrigin(display::DisplaySystem& system, display::DisplayID id) {
    const auto active = system.activeDisplays(32);
    if (active.error != 0 || active.ids.size() != 1 || active.ids[0] != id || !system.active(id)) return false;
    const auto bounds = system.bounds(id);
    return std::fabs(bounds.x) <= 1 && std::fabs(bounds.y) <= 1;
}

std::optional<std::string> originRefusal(OriginOutcome outcome) {
    switch (outcome) {
    case OriginOutcome::held: return std::nullopt;
    case OriginOutcome::moveRefused: return std::string(placement_text::originNotRestored);
    case OriginOutcome::notHeld: return std::string(placement_text::originNotHeld);
    }
    return std::string(placement_text::originNotHeld);
}

OriginOutcome settleOrigin(display::DisplaySystem& system, display::DisplayID id, double x, double y, double wait,
                           const std::function<bool()>& current) {
    if (soleActiveDisplayAtOrigin(system, id)) x = y = 0;
    auto near = [&] {
        const auto bounds = system.bounds(id);
        return std::fabs(bounds.x - x) <= 1 && std::fabs(bounds.y - y) <= 1;
    };
    if (!near()) {
        int code = 1000;
        if (auto configuration = system.beginConfiguration()) {
            code = configuration->setOrigin(id, static_cast<std::int32_t>(std::trunc(x)), static_cast<std::int32_t>(std::trunc(y)));
            if (code == 0) code = configuration->complete(display::Configuration::Scope::app);
            else configuration->cancel();
        }
        if (code != 0) return OriginOutcome::moveRefused;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait);
    while (current()) {
        if ((system.active(id) && near()) || soleActiveDisplayAtOrigin(system, id)) return OriginOutcome::held;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return OriginOutcome::notHeld;
}

}  // namespace placement

void ReconfigurationGuard::changed() {
    if (retired_) return;
    const std::uint64_t generation = ++generation_;
    timer_ = queue_.after(settle_, [this, generation] {
        if (!retired_ && generation == generation_ && check_) check_();
    });
}

void ReconfigurationGuard::retire() {
    retired_ = true;
    ++generation_;
    timer_.cancel();
}

PlacementMonitor::PlacementMonitor(Queue& queue, display::DisplaySystem& system, UserDefaults& store,
                                   display::DisplayID display, std::string deviceID, Hooks hooks)
    : queue_(queue), system_(system), store_(store), display_(display), deviceID_(asciiLowercased(deviceID)),
      hooks_(std::move(hooks)) {}

PlacementMonitor::~PlacementMonitor() { timer_.cancel(); }

void PlacementMonitor::start() {
    stop();
    armed_ = false;
    idleTicks_ = 0;
    schedule(1);
}

void PlacementMonitor::stop() {
    timer_.cancel();
    interval_ = 0;
}

void PlacementMonitor::pulse() {
    idleTicks_ = 0;
    schedule(1);
}

void PlacementMonitor::schedule(double interval) {
    if ((hooks_.ready && !hooks_.ready()) || interval_ == interval) return;
    timer_.cancel();
    interval_ = interval;
    timer_ = queue_.every(interval, [this] { tick(); }, interval >= 5 ? 0.5 : 0.1);
}

void PlacementMonitor::tick() {
    if (hooks_.ready && !hooks_.ready()) {
        stop();
        return;
    }
    const double beforeX = lastX_, beforeY = lastY_;
    poll();
    if (hooks_.tick) hooks_.tick();
    if (pendingSamples_ == 0 && lastX_ == beforeX && lastY_ == beforeY) {
        if (++idleTicks_ > 4 && interval_ < 5) schedule(5);
    } else {
        idleTicks_ = 0;
    }
}

void PlacementMonitor::poll() {
    using placement::apart;
    if ((hooks_.ready && !hooks_.ready()) || !system_.active(display_)) return;
    const display::Rect own = system_.bounds(display_);
    const Posture posture = hooks_.posture ? hooks_.posture() : Posture{};
    const auto saved = placement::savedArrangement(store_, deviceID_, posture.screen, posture.landscape);
    if (!armed_) {
        lastX_ = own.x;
        lastY_ = own.y;
        armed_ = true;
        following_ = false;
    }
    const DisplayArrangement::Size size{own.width, own.height};
    const auto anchor = saved ? DisplayArrangement::anchoredDevice(saved->anchor) : std::nullopt;
    std::optional<std::vector<DisplayArrangement::LiveDeviceDisplay>> live;
    std::optional<DisplayArrangement::Placement> spot;
    if (anchor) {
        live.emplace();
        spot = placement::resolveDeviceSpot(system_, store_, deviceID_, saved, display_,
                                            placement::physicalAnchors(system_, display_), &*live, size);
    }

    // Hanging on another device's display: follow it when it moved.
    if (spot) {
        const double tx = spot->frame.x, ty = spot->frame.y;
        const bool changed = following_ && (saved != followedRecord_ || apart(tx, ty, followedX_, followedY_));
        following_ = true;
        followedRecord_ = saved;
        followedX_ = tx;
        followedY_ = ty;
        if (changed && apart(own.x, own.y, tx, ty)) {
            int code = 1000;
            if (auto configuration = system_.beginConfiguration()) {
                code = configuration->setOrigin(display_, placement::whole(tx), placement::whole(ty));
                if (code == 0) code = configuration->complete(display::Configuration::Scope::app);
                else configuration->cancel();
            }
            char line[160];
            std::snprintf(line, sizeof line, placement_text::followedChain, tx, ty, code);
            if (hooks_.log) hooks_.log(line);
            lastX_ = tx;
            lastY_ = ty;
            pendingSamples_ = 0;
            return;
        }
    } else {
        following_ = false;
        followedRecord_.reset();
    }

    // A move by the user counts once it is seen at the same place twice.
    if (!apart(own.x, own.y, lastX_, lastY_)) {
        pendingSamples_ = 0;
        return;
    }
    if (apart(own.x, own.y, pendingX_, pendingY_)) {
        pendingX_ = own.x;
        pendingY_ = own.y;
        pendingSamples_ = 1;
        return;
    }
    if (++pendingSamples_ < 2) return;

    auto anchors = placement::physicalAnchors(system_, display_);
    if (!live) {
        live.emplace();
        placement::resolveDeviceSpot(system_, store_, deviceID_, saved, display_, {}, &*live, size);
    }
    bool anchorLive = false;
    for (const auto& entry : *live) {
        if (entry.id.rfind("display:", 0) == 0) continue;
        anchors.push_back({DisplayArrangement::deviceAnchor(entry.id), entry.displayID, entry.bounds, false});
        if (anchor && entry.id == *anchor) anchorLive = true;
    }
    // A record hanging on a device that is offline is kept as it is.
    if (!anchor || anchorLive) {
        const auto record = DisplayArrangement::capturePreferring(anchors, saved ? saved->anchor : std::string(), own);
        if (record) {
            const auto saved =
                store_.setObject(DisplayArrangement::arrangementKey(deviceID_, posture.screen, posture.landscape), record->values());
            const std::string edge(DisplayArrangement::rawValue(record->edge));
            char line[768];
            if (saved)
                std::snprintf(line, sizeof line, placement_text::remembered, edge.c_str(), record->anchor.c_str());
            else
                std::snprintf(line, sizeof line, placement_text::notRemembered, edge.c_str(), record->anchor.c_str(),
                              saved.failure.c_str());
            if (hooks_.log) hooks_.log(line);
        }
    }
    lastX_ = own.x;
    lastY_ = own.y;
    pendingSamples_ = 0;
}

}  // namespace tandril::extend
