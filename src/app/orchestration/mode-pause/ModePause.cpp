// A device's modes paused on the desktop: the pause across a device's routes and its log line.
#include "app/orchestration/mode-pause/ModePause.h"

#include "app/sessions/ModeSwitcher.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {

ModePause::ModePause(Services services)
    : services_(std::move(services)), policy_(std::make_unique<FlowPausePolicy>(services_.defaults)) {}

bool ModePause::paused(const std::string& route) const {
    requireMainQueue(services_.main);
    return policy_->isPaused(route, services_.cableAssociations, services_.accounts());
}

void ModePause::set(bool paused, const std::string& route, const std::string& source) {
    requireMainQueue(services_.main);
    const bool was = this->paused(route);
    policy_->setPaused(paused, route, services_.cableAssociations, services_.accounts());
    if (was == paused || !services_.record) return;
    services_.record("mode-pause", std::string(paused ? "pause" : "resume") + " route=" +
                                       ModeSwitcher::routeKind(route) + " source=" + source);
}

bool ModePause::sameDevice(const std::string& a, const std::string& b) const {
    requireMainQueue(services_.main);
    const auto& accounts = services_.accounts();
    const auto& associations = services_.cableAssociations;
    return FlowPausePolicy::identity(a, associations, accounts) == FlowPausePolicy::identity(b, associations, accounts);
}

void ModePause::reload() {
    requireMainQueue(services_.main);
    policy_ = std::make_unique<FlowPausePolicy>(services_.defaults);
}

}  // namespace tandril
