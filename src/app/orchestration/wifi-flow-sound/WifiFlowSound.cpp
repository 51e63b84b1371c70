// Duzu's sound over Wi-Fi: starting the companion, its reopening or notice, and its retirement.
#include "app/orchestration/wifi-flow-sound/WifiFlowSound.h"

#include "app/orchestration/SessionLedger.h"
#include "app/sessions/DeviceSession.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {

namespace {

std::string shortID(const std::string& route) { return route.substr(0, 8); }

}  // namespace

WifiFlowSound::WifiFlowSound(Services services) : services_(std::move(services)) {}

void WifiFlowSound::record(const std::string& category, const std::string& message) const {
    if (services_.record) services_.record(category, message);
}

std::shared_ptr<ModeSession> WifiFlowSound::companion(const std::string& route) const {
    requireMainQueue(services_.main);
    const auto held = current_.find(route);
    return held == current_.end() ? nullptr : held->second;
}

void WifiFlowSound::start(const std::string& route, const Link& link, const std::string& flow) {
    requireMainQueue(services_.main);
    if (current_.count(route)) return;
    if (const auto asked = asked_.find(route); asked != asked_.end() && asked->second == flow) return;
    const auto duzu = services_.sessions.session(route);
    if (!duzu || duzu->id() != flow || duzu->mode() != BridgeMode::flow) return;
    if (!services_.offered(route)) return;
    asked_[route] = flow;
    services_.notices.modify([&](auto& notices) { notices.erase(route); });
    auto companion = services_.make(route, link.channel);
    auto options = companion->options();
    options.soundOnly = true;
    companion->configure(options);
    std::weak_ptr<int> life = life_;
    std::weak_ptr<ModeSession> weakCompanion = companion;
    companion->onExit = [this, life, weakCompanion, route, flow, link] {
        auto held = weakCompanion.lock();
        if (!life.expired() && held) exited(route, held, flow, link);
    };
    try {
        companion->start();
    } catch (const std::exception& error) {
        companion->end(sessionCauseForStartError(error));
        record("flow", "wifi sound companion unavailable");
        return;
    }
    current_[route] = companion;
    record("flow", "wifi sound companion started device=" + shortID(route));
}

void WifiFlowSound::clearNotice(const std::string& route) {
    requireMainQueue(services_.main);
    services_.notices.modify([&](auto& notices) { notices.erase(route); });
}

void WifiFlowSound::stop(const std::string& route, std::optional<CompanionEnd::Reason> phoneReason) {
    requireMainQueue(services_.main);
    auto node = current_.extract(route);
    if (!node) return;
    auto companion = node.mapped();
    services_.stopWaiting(route);
    const ModeSession* identity = companion.get();
    retiring_[identity] = companion;
    if (phoneReason) endReasons_[identity] = *phoneReason;
    companion->requestStop();
    retireTimers_[identity] = services_.main.after(retireAfter, [this, identity] {
        retiring_.erase(identity);
        endReasons_.erase(identity);
        // The running deadline's own handle goes with the entry; it is not cancelled mid-run.
        auto timer = retireTimers_.extract(identity);
    });
}

void WifiFlowSound::exited(const std::string& route, const std::shared_ptr<ModeSession>& companion,
                           const std::string& flow, const Link& link) {
    const ModeSession* identity = companion.get();
    const auto held = current_.find(route);
    const bool current = held != current_.end() && held->second.get() == identity;
    if (current) {
        current_.erase(held);
        services_.stopWaiting(route);
    }
    const bool retiring = retiring_.erase(identity) > 0;
    std::optional<CompanionEnd::Reason> stored;
    if (auto reason = endReasons_.extract(identity)) stored = reason.mapped();
    if (!current && !retiring) return;
    const auto duzu = services_.sessions.session(route);
    const bool hostRunning = duzu && duzu->id() == flow && !duzu->ending();
    const auto reason = current ? companion->endReason() : stored.value_or(CompanionEnd::Reason::requested);
    record("flow", CompanionEnd::record(CompanionEnd::Kind::flowSoundWifi, reason, hostRunning) + " device=" +
                       shortID(route));
    if (!current) return;
    if (CompanionEnd::reopensSound(reason, hostRunning, companion->authenticated()) && !link.held.expired()) {
        asked_.erase(route);
        record("flow", "wifi sound reopens device=" + shortID(route) + " after=" +
                           std::string(CompanionEnd::rawValue(reason)));
        start(route, link, flow);
        return;
    }
    if (const auto notice = CompanionEnd::flowSoundNotice(reason, hostRunning, std::nullopt))
        services_.notices.modify([&](auto& notices) { notices[route] = *notice; });
}

}  // namespace tandril
