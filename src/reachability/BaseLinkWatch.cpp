#include "reachability/BaseLinkWatch.h"

#include "platform/common/Identifiers.h"

namespace tandril {

namespace BaseLinkTriggers {
std::string rawValue(BaseLinkTrigger trigger) {
    return trigger == BaseLinkTrigger::networkChange ? "network-change" : "display-wake";
}
std::optional<BaseLinkTrigger> fromRaw(const std::string& raw) {
    if (raw == "network-change") return BaseLinkTrigger::networkChange;
    if (raw == "display-wake") return BaseLinkTrigger::displayWake;
    return std::nullopt;
}
}  // namespace BaseLinkTriggers

namespace BaseLinkPolicy {

bool isChange(const std::optional<PathSnapshot>& previous, const PathSnapshot& next) {
    if (!previous || !next.satisfied) return false;
    return !(*previous == next);
}

bool republish(BaseLinkTrigger trigger, bool listening, bool sleeping, int paired, int linked, std::optional<Seconds> sinceLast) {
    if (!listening || sleeping || paired <= 0) return false;
    if (sinceLast && !(*sinceLast >= minimumInterval)) return false;
    if (trigger == BaseLinkTrigger::networkChange) return true;
    return linked < paired;
}

}  // namespace BaseLinkPolicy

BaseLinkWatch::BaseLinkWatch(Queue& main) : main_(main), monitor_(std::make_unique<net::PathMonitor>()) {}

BaseLinkWatch::~BaseLinkWatch() { stop(); }

void BaseLinkWatch::start() {
    if (!monitor_ || pathQueue_) return;
    pathQueue_ = std::make_unique<SerialQueue>(identifiers::maker(".tandril.base-link-path"));
    std::weak_ptr<BaseLinkWatch> weak = weak_from_this();
    Queue& main = main_;
    monitor_->start(*pathQueue_, [weak, &main](const net::PathState& path) {
        const BaseLinkPolicy::PathSnapshot snapshot{path.satisfied, path.interfaces, path.gateways};
        main.async([weak, snapshot] {
            if (auto self = weak.lock()) self->update(snapshot);
        });
    });
}

void BaseLinkWatch::stop() {
    // A stopped watch is not started again.
    if (monitor_) monitor_->cancel();
    monitor_.reset();
    pathQueue_.reset();
    pending_.cancel();
}

void BaseLinkWatch::update(const BaseLinkPolicy::PathSnapshot& snapshot) {
    const bool changed = BaseLinkPolicy::isChange(last_, snapshot);
    last_ = snapshot;
    if (!changed) return;
    std::weak_ptr<BaseLinkWatch> weak = weak_from_this();
    pending_ = main_.after(BaseLinkPolicy::settle, [weak] {
        if (auto self = weak.lock(); self && self->onChange) self->onChange();
    });
}

void BaseLinkWatch::republished(std::optional<Seconds> at) { lastRepublish_ = at.value_or(main_.clock().now()); }

std::optional<Seconds> BaseLinkWatch::sinceLast(std::optional<Seconds> at) const {
    if (!lastRepublish_) return std::nullopt;
    return at.value_or(main_.clock().now()) - *lastRepublish_;
}

}  // namespace tandril
