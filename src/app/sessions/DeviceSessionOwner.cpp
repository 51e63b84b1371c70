#include "app/sessions/DeviceSessionOwner.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "platform/crypto/Crypto.h"

namespace tandril {

DeviceSessionOwner::DeviceSessionOwner(DeviceKeyFunction key) : deviceKey(std::move(key)) {}

std::string DeviceSessionOwner::keyOf(const std::string& route) const {
    return deviceKey ? deviceKey(route) : route;
}

std::optional<std::string> DeviceSessionOwner::cableRefusal(const std::vector<std::string>& candidateIDs,
                                                            const std::optional<std::string>& selectedID, int mode) {
    if (mode < 1 || mode > 3) return std::string("USB supports Duzu, Mirror and External Display.");
    if (selectedID && selectedID->size() == 32) {
        int matches = 0;
        for (const auto& id : candidateIDs)
            if (id == *selectedID) ++matches;
        if (matches == 1) return std::nullopt;
    }
    return std::string("Select one connected Android USB device.");
}

DeviceSessionOwner::Answer DeviceSessionOwner::reserve(const std::string& route, int mode, bool explicitRoute,
                                                       const std::optional<std::vector<std::string>>& cableCandidates) {
    if (route.starts_with("usb:")) {
        const auto refusal = cableRefusal(cableCandidates.value_or(std::vector<std::string>{}), route.substr(4), mode);
        if (refusal)
            return Refuse{*refusal == "USB supports Duzu, Mirror and External Display." ? SessionCause::unknown
                                                                                         : SessionCause::unreachable};
    }
    const auto device = keyOf(route);
    const Reservation* holder = nullptr;
    for (const auto& r : reservations_)
        if ((r.device == device || r.route == route) && (!holder || r.order < holder->order)) holder = &r;
    if (!holder) {
        ++issued_;
        reservations_.push_back(Reservation{crypto::uuidString(), route, mode, issued_, device});
        outcomes_.erase(device);
        return Reserved{reservations_.back()};
    }
    if (holder->mode == remoteMode || mode == remoteMode) {
        if (!(holder->route == route && holder->mode == mode)) return Refuse{SessionCause::deviceBusy};
    }
    if (holder->route == route) {
        if (holder->mode == mode) return AlreadyRunning{route};
        return SwitchFrom{route};
    }
    if (!explicitRoute && holder->mode == mode) return AlreadyRunning{holder->route};
    return SwitchFrom{holder->route};
}

bool DeviceSessionOwner::holds(const Reservation& reservation) const {
    for (const auto& r : reservations_)
        if (r == reservation) return true;
    return false;
}

std::optional<DeviceSessionOwner::Reservation> DeviceSessionOwner::reservation(const std::string& route) const {
    for (const auto& r : reservations_)
        if (r.route == route) return r;
    return std::nullopt;
}

std::vector<std::string> DeviceSessionOwner::routes(const std::string& sameDeviceAs) const {
    const auto device = keyOf(sameDeviceAs);
    std::vector<const Reservation*> matching;
    for (const auto& r : reservations_)
        if (r.route == sameDeviceAs || r.device == device) matching.push_back(&r);
    std::sort(matching.begin(), matching.end(), [](auto* a, auto* b) { return a->order < b->order; });
    std::vector<std::string> out;
    for (const auto* r : matching) out.push_back(r->route);
    return out;
}

bool DeviceSessionOwner::busy(const std::string& route) const { return !routes(route).empty(); }

DeviceSessionOwner::RequestAdmission DeviceSessionOwner::admitRequest(const std::optional<std::string>& tap,
                                                                      std::optional<int> sentTenths, int nowTenths,
                                                                      double now) {
    for (auto it = answeredTaps_.begin(); it != answeredTaps_.end();) {
        if (now - it->second >= 60) it = answeredTaps_.erase(it);
        else ++it;
    }
    if (sentTenths) {
        // Unsigned 16-bit arithmetic: the difference of two clocks modulo 65536.
        const auto age = static_cast<int>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(nowTenths) -
                                                                     static_cast<std::uint32_t>(*sentTenths)));
        if (age > requestMaxAgeTenths && age < 65536 - requestFutureSkewTenths) return Stale{age};
    }
    if (tap) {
        if (answeredTaps_.contains(*tap)) return Duplicate{};
        answeredTaps_[*tap] = now;
    }
    return AnswerRequest{};
}

void DeviceSessionOwner::tapUnanswered(const std::optional<std::string>& tap) {
    if (tap) answeredTaps_.erase(*tap);
}

int DeviceSessionOwner::wallClockTenths(double secondsSince1970) {
    const double tenths = std::floor(secondsSince1970 * 10.0);
    if (!std::isfinite(tenths)) return 0;
    double reduced = std::fmod(tenths, 65536.0);  // exact, and within (-65536, 65536)
    if (reduced < 0) reduced += 65536.0;
    return static_cast<int>(reduced) & 0xFFFF;
}

int DeviceSessionOwner::wallClockTenths(std::chrono::system_clock::time_point date) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(date.time_since_epoch()).count();
    return wallClockTenths(static_cast<double>(micros) / 1e6);
}

std::optional<SessionOutcome> DeviceSessionOwner::release(const std::string& token, const SessionEnd& end,
                                                          const std::optional<std::string>& requestId) {
    std::optional<Reservation> found;
    for (const auto& r : reservations_)
        if (r.token == token) {
            found = r;
            break;
        }
    if (!found) return std::nullopt;
    std::erase_if(reservations_, [&](const Reservation& r) { return r.token == token; });
    watchdogs_.erase(token);
    if (end.cause.isProblem()) {
        SessionOutcome outcome{found->device, found->route, found->mode, end, requestId};
        outcomes_.insert_or_assign(found->device, outcome);
        return outcome;
    }
    outcomes_.erase(found->device);
    return std::nullopt;
}

std::optional<SessionOutcome> DeviceSessionOwner::refused(const std::string& route, int mode, const SessionEnd& end,
                                                          const std::optional<std::string>& requestId) {
    if (!end.cause.isProblem()) return std::nullopt;
    const auto device = keyOf(route);
    SessionOutcome outcome{device, route, mode, end, requestId};
    outcomes_.insert_or_assign(device, outcome);
    return outcome;
}

std::optional<SessionOutcome> DeviceSessionOwner::outcome(const std::string& route) const {
    const auto it = outcomes_.find(keyOf(route));
    if (it == outcomes_.end()) return std::nullopt;
    return it->second;
}

void DeviceSessionOwner::dismissOutcome(const std::string& route) { outcomes_.erase(keyOf(route)); }

void DeviceSessionOwner::watch(const Reservation& reservation, StartWatchdog::Route route, bool peerAnswers, double now) {
    if (!holds(reservation)) return;
    watchdogs_.insert_or_assign(reservation.token, StartWatchdog(route, peerAnswers, now));
}

void DeviceSessionOwner::reach(const std::string& token, StartWatchdog::Milestone milestone, double now) {
    const auto it = watchdogs_.find(token);
    if (it == watchdogs_.end()) return;
    it->second.reach(milestone, now);
    if (it->second.done()) watchdogs_.erase(it);
}

void DeviceSessionOwner::androidWaits(const std::string& token, bool waiting, double now) {
    const auto it = watchdogs_.find(token);
    if (it != watchdogs_.end()) it->second.androidWaits(waiting, now);
}

std::vector<std::pair<DeviceSessionOwner::Reservation, SessionCause>> DeviceSessionOwner::expiredStarts(double now) {
    std::vector<const Reservation*> ordered;
    for (const auto& r : reservations_) ordered.push_back(&r);
    std::sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return a->order < b->order; });
    std::vector<std::pair<Reservation, SessionCause>> out;
    for (const auto* r : ordered) {
        const auto it = watchdogs_.find(r->token);
        if (it == watchdogs_.end()) continue;
        if (auto cause = it->second.expired(now)) {
            watchdogs_.erase(it);
            out.emplace_back(*r, *cause);
        }
    }
    return out;
}

std::optional<double> DeviceSessionOwner::nextStartDeadline() const {
    std::optional<double> earliest;
    for (const auto& [token, watchdog] : watchdogs_) {
        const double deadline = watchdog.deadline();
        if (std::isinf(deadline)) continue;
        if (!earliest || deadline < *earliest) earliest = deadline;
    }
    return earliest;
}

std::vector<DeviceSessionOwner::Reservation> DeviceSessionOwner::rekey() {
    for (auto& r : reservations_) r.device = keyOf(r.route);
    std::vector<const Reservation*> ordered;
    for (const auto& r : reservations_) ordered.push_back(&r);
    std::sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return a->order < b->order; });
    std::set<std::string> seen;
    std::vector<Reservation> duplicates;
    for (const auto* r : ordered)
        if (!seen.insert(r->device).second) duplicates.push_back(*r);
    return duplicates;
}

}  // namespace tandril
