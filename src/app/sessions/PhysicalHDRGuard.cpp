#include "app/sessions/PhysicalHDRGuard.h"

#include <algorithm>

#include "platform/common/Identifiers.h"
#include "platform/log/Log.h"

namespace tandril {

PhysicalHDRGuard::Platform PhysicalHDRGuard::systemPlatform() {
    Platform platform;
    platform.onlineDisplays = [] { return std::optional<std::vector<OnlineDisplay>>(std::vector<OnlineDisplay>{}); };
    platform.lookup = [] { return HDRFunctions{}; };
    platform.log = [](const std::string& line) {
        static const Logger logger(std::string(identifiers::developerPrefix), "display-hdr");
        logger.notice(line);
    };
    return platform;
}

std::shared_ptr<PhysicalHDRGuard> PhysicalHDRGuard::create(Platform platform) {
    return std::shared_ptr<PhysicalHDRGuard>(new PhysicalHDRGuard(std::move(platform)));
}

PhysicalHDRGuard::PhysicalHDRGuard(Platform platform) : platform_(std::move(platform)) {
    const auto functions = platform_.lookup ? platform_.lookup() : HDRFunctions{};
    if (!functions.supportsHDRMode || !functions.isHDRModeEnabled) return;
    for (const auto id : physicalDisplays())
        if (functions.supportsHDRMode(id)) baseline_[id] = functions.isHDRModeEnabled(id);
}

std::vector<std::uint32_t> PhysicalHDRGuard::physicalDisplays() const {
    std::vector<std::uint32_t> ids;
    if (!platform_.onlineDisplays) return ids;
    const auto online = platform_.onlineDisplays();
    if (!online) return ids;
    const auto count = std::min<std::size_t>(online->size(), 32);  // room for 32 ids
    for (std::size_t i = 0; i < count; ++i)
        if ((*online)[i].vendor != virtualDisplayVendor) ids.push_back((*online)[i].id);
    return ids;
}

void PhysicalHDRGuard::restore() {
    const auto functions = platform_.lookup ? platform_.lookup() : HDRFunctions{};
    if (!functions.isHDRModeEnabled || !functions.setHDRModeEnabled) return;
    for (const auto& [id, desired] : baseline_) {
        const auto online = physicalDisplays();
        if (std::find(online.begin(), online.end(), id) == online.end()) continue;
        if (functions.isHDRModeEnabled(id) == desired) continue;
        functions.setHDRModeEnabled(id, desired, 0, 0);
        if (platform_.log) platform_.log(std::string("Tandril restored HDR ") + (desired ? "on" : "off") + " after Extend");
    }
}

void PhysicalHDRGuard::restoreAfterHelperExit(Queue& queue) {
    auto self = shared_from_this();
    Queue* target = &queue;
    for (const double delay : {1.0, 3.0, 6.0}) {
        passes_.push_back(queue.after(delay, [self, delay, target] {
            self->restore();
            // The scheduled passes hold the guard; let them go once the last has run.
            if (delay == 6.0) target->async([self] { self->passes_.clear(); });
        }));
    }
}

}  // namespace tandril
