#include "CameraDemandPolicy.h"

#include <algorithm>
#include <tuple>

namespace tandril {

namespace CameraDemandPolicy {

std::optional<CameraDemandTarget> target(const std::vector<std::optional<std::string>>& wanting,
                                         const std::optional<std::string>& runningKey) {
    std::vector<std::string> phones;
    for (const auto& key : wanting)
        if (key) phones.push_back(*key);
    if (runningKey && std::find(phones.begin(), phones.end(), *runningKey) != phones.end())
        return CameraDemandTarget::phone(*runningKey);
    if (!phones.empty()) return CameraDemandTarget::phone(phones.front());
    if (!wanting.empty()) return CameraDemandTarget::placeholder();
    return std::nullopt;
}

bool runningIsViewed(const CameraViewerCounts& counts, const std::optional<std::string>& runningKey,
                     bool startedForPlaceholder) {
    auto count = [&](const std::optional<std::string>& key) {
        const auto it = counts.find(key);
        return it == counts.end() ? 0 : it->second;
    };
    if (runningKey && count(runningKey) > 0) return true;
    return startedForPlaceholder && count(std::nullopt) > 0;
}

CameraDemandChoice choose(const std::optional<std::string>& picked, const std::optional<std::string>& last,
                          bool lastKnown, const std::vector<std::string>& wifiReady,
                          const std::optional<std::string>& cableDevice, bool cableAvailable, double waitedSeconds,
                          const std::map<std::string, CameraReadiness>& readiness) {
    if (picked) {
        if (std::find(wifiReady.begin(), wifiReady.end(), *picked) != wifiReady.end())
            return CameraDemandChoice::wifi(*picked);
        if (cableAvailable && cableDevice == picked) return CameraDemandChoice::cable();
        return CameraDemandChoice::wait(picked);
    }

    auto readinessOf = [&](const std::optional<std::string>& key) {
        if (!key) return CameraReadiness::unknown;
        const auto it = readiness.find(*key);
        return it == readiness.end() ? CameraReadiness::unknown : it->second;
    };
    struct Candidate {
        CameraDemandChoice choice;
        std::optional<std::string> id;
        int tier;
        bool cable;
        bool isLast;
    };
    std::vector<Candidate> candidates;
    if (cableAvailable)
        candidates.push_back({CameraDemandChoice::cable(), cableDevice, CameraReadinessRules::tier(readinessOf(cableDevice)),
                              true, cableDevice && cableDevice == last});
    for (const auto& key : wifiReady)
        candidates.push_back({CameraDemandChoice::wifi(key), key, CameraReadinessRules::tier(readinessOf(key)), false,
                              key == last});
    // Lower tier, then the cable, then the phone used last, then list order (a stable pick).
    const Candidate* best = nullptr;
    for (const auto& candidate : candidates) {
        auto rank = [](const Candidate& c) { return std::make_tuple(c.tier, !c.cable, !c.isLast); };
        if (!best || rank(candidate) < rank(*best)) best = &candidate;
    }

    const bool lastReachable = std::any_of(candidates.begin(), candidates.end(),
                                           [&](const Candidate& c) { return last && c.id == last; });
    const bool grace = last && lastKnown && waitedSeconds < lastDeviceGraceSeconds &&
                       readinessOf(last) != CameraReadiness::needsTap && !lastReachable;
    if (grace && (!best || best->tier != 0)) return CameraDemandChoice::wait(last);
    if (!best) return lastKnown ? CameraDemandChoice::wait(last) : CameraDemandChoice::wait(std::nullopt);
    return best->choice;
}

}  // namespace CameraDemandPolicy

bool CameraDemandLatch::tick(int viewers, bool running) {
    if (viewers > 0) return !running && !answered;
    answered = false;
    waitingSince.reset();
    return false;
}

void CameraDemandLatch::attempted(bool blocked, double now) {
    if (blocked) {
        answered = false;
        if (!waitingSince) waitingSince = now;
        ++blockedRetries;
    } else {
        answered = true;
        waitingSince.reset();
    }
}

}  // namespace tandril
