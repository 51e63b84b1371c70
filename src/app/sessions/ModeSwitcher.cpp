#include "app/sessions/ModeSwitcher.h"

#include "app/sessions/CableLossPolicy.h"

namespace tandril {

std::shared_ptr<ModeSwitcher> ModeSwitcher::create(ModeSwitcherDelegate& delegate) {
    return std::shared_ptr<ModeSwitcher>(new ModeSwitcher(delegate));
}

std::string ModeSwitcher::routeKind(const std::string& route) { return route.starts_with("usb:") ? "usb" : "wifi"; }

bool ModeSwitcher::androidStatusEndsRoute(const std::string& status, bool stopRequested, bool phoneAskedMove) {
    return (status == "stopped" || status == "error") && !stopRequested && !phoneAskedMove;
}

bool ModeSwitcher::phoneAskedHandOver(const std::string& from) const {
    const auto it = waiters_.find(from);
    return it != waiters_.end() && it->second.android && it->second.target.has_value();
}

std::optional<std::pair<std::string, ModeSwitcher::Owner>> ModeSwitcher::otherRouteOwner(const std::string& route) const {
    for (const auto& sibling : delegate_.siblings(route)) {
        if (sibling == route) continue;
        if (auto o = delegate_.owner(sibling)) return std::make_pair(sibling, *o);
    }
    return std::nullopt;
}

ModeSwitcher::Step ModeSwitcher::ask(const std::string& route, int mode, const std::string& source, Reply reply) {
    const auto kind = routeKind(route);
    const bool android = source == "android";
    if (auto other = otherRouteOwner(route)) {
        const auto [otherRoute, o] = *other;
        const auto here = delegate_.owner(route);
        const auto otherKind = routeKind(otherRoute);
        switch (OneSessionPolicy::decide(mode, android, here, o, kind == "usb", otherKind == "usb")) {
            case OneSessionPolicy::Decision::alreadyRunning:
                log("already " + name(mode) + " route=" + otherKind + ", asked route=" + kind + " source=" + source +
                    ": nothing started");
                if (reply) reply(SessionCause::alreadyOn);
                return Step::alreadyRunning;
            case OneSessionPolicy::Decision::switchOther:
                log(name(mode) + " asked route=" + kind + " source=" + source + " while route=" + otherKind +
                    " runs: switch there");
                return ask(otherRoute, mode, source, std::move(reply));
            case OneSessionPolicy::Decision::handOver:
                pending_.request(otherRoute, o.id, mode);
                waiters_.insert_or_assign(otherRoute, Waiter{android, std::move(reply), o.stopping, route});
                log("hand over " + name(mode) + " from route=" + otherKind + " to route=" + kind + " source=" + source +
                    ": " + (o.stopping ? "waiting for it to stop" : "stop requested"));
                if (o.stopping) delegate_.waiting(otherRoute, mode);
                else delegate_.stop(otherRoute, mode);
                return Step::handOver;
            case OneSessionPolicy::Decision::stopOtherFirst:
                log("two routes running; stop route=" + otherKind + " for route=" + kind);
                if (!o.stopping) delegate_.stop(otherRoute, mode);
                break;
            case OneSessionPolicy::Decision::thisRoute: break;
        }
    }
    const auto h = delegate_.owner(route);
    if (!h) {
        log("start " + name(mode) + " route=" + kind + " source=" + source);
        begin(route, mode, android, std::move(reply));
        return Step::start;
    }
    if (!h->stopping && h->mode == mode) {
        log("already " + name(mode) + " route=" + kind + " source=" + source);
        if (reply) reply(SessionCause::alreadyOn);
        return Step::alreadyRunning;
    }
    pending_.request(route, h->id, mode);
    if (!h->stopping) {
        waiters_.insert_or_assign(route, Waiter{android, std::move(reply), false, std::nullopt});
        log("switch " + name(h->mode) + " to " + name(mode) + " route=" + kind + " source=" + source +
            ": stop requested");
        delegate_.stop(route, mode);
        return Step::stopThenStart;
    }
    waiters_.insert_or_assign(route, Waiter{android, std::move(reply), true, std::nullopt});
    log("queue " + name(mode) + " after " + name(h->mode) + " stops route=" + kind + " source=" + source);
    delegate_.waiting(route, mode);
    return Step::queued;
}

bool ModeSwitcher::begin(const std::string& route, int mode, bool android, Reply reply) {
    Reply once;
    if (reply) {
        auto answered = std::make_shared<bool>(false);
        once = [answered, reply = std::move(reply)](SessionCause cause) {
            if (*answered) return;
            *answered = true;
            reply(cause);
        };
    }
    if (!delegate_.start(route, mode, android, once)) {
        log("not started " + name(mode) + " route=" + routeKind(route));
        if (once) once(SessionCause::macHelperFailed);
        return false;
    }
    return true;
}

void ModeSwitcher::exited(const std::string& route, const std::string& ownerId, bool requestedStop) {
    const auto waitingMode = pending_.mode(route, ownerId);
    if (!waitingMode) return;
    Waiter waiter;
    if (auto node = waiters_.extract(route)) waiter = std::move(node.mapped());
    const auto target = waiter.target.value_or(route);
    const auto targetKind = routeKind(target);
    const bool stopped = requestedStop || waiter.afterAnyExit;
    const bool ok = delegate_.available(target);
    const auto mode = pending_.finished(route, ownerId, stopped, ok);
    if (!mode) {
        log("old exited route=" + targetKind + "; " + name(*waitingMode) + " not started: " +
            (stopped ? "paused or Mac asleep" : "old session ended without the requested stop"));
        if (waiter.reply) waiter.reply(stopped && !ok ? SessionCause::macAsleep : SessionCause::macHelperFailed);
        if (stopped && !ok) delegate_.notStarted(target, *waitingMode);
        return;
    }
    log("old exited route=" + targetKind + "; starting " + name(*mode));
    if (const auto busy = delegate_.owner(target)) {
        pending_.request(target, busy->id, *mode);
        waiters_.insert_or_assign(target, Waiter{waiter.android, waiter.reply, waiter.afterAnyExit, std::nullopt});
        if (!busy->stopping) delegate_.stop(target, *mode);
        return;
    }
    if (waiter.target && *waiter.target != route && targetKind == "usb") handOverStarts_.insert(target);
    begin(target, *mode, waiter.android, waiter.reply);
}

bool ModeSwitcher::cableLost(const std::string& route, int mode, SessionCause cause, bool requestedStop,
                             const std::optional<std::string>& wifi, std::function<void(SessionCause)> release) {
    const bool ok = wifi ? delegate_.available(*wifi) : false;
    const bool handedOver = handOverStarts_.erase(route) > 0;
    if (handedOver && CableLossPolicy::cableRefusals().contains(cause))
        log("cable refused the hand-over of " + name(mode) + " (" + std::string(cause.rawValue()) +
            "): back to route=wifi");
    const auto plan = CableLossPolicy::plan(cause, requestedStop, contains(route), mode, wifi, ok, handedOver);
    if (const auto* end = std::get_if<CableLossPolicy::End>(&plan)) {
        log("cable lost during " + name(mode) + ": " + (wifi ? "paused or Mac asleep" : "no Wi-Fi link") + "; ended");
        release(end->cause);
        return true;
    }
    if (const auto* probeRoute = std::get_if<CableLossPolicy::Probe>(&plan)) {
        log("cable lost during " + name(mode) + ": checking route=wifi");
        std::weak_ptr<ModeSwitcher> weak = weak_from_this();
        auto acted = std::make_shared<bool>(false);
        const auto w = probeRoute->route;
        delegate_.probe(w, [weak, acted, route, w, mode, cause, release](bool answered) {
            if (*acted) return;
            *acted = true;
            const auto self = weak.lock();
            if (!self) return;
            if (answered && self->delegate_.available(w) && !self->delegate_.owner(w) && !self->contains(w)) {
                release(SessionCause::continuedOverWifi);
                self->log("continue " + self->name(mode) + " over route=wifi");
                if (self->begin(w, mode, false, nullptr)) self->delegate_.continued(route, w, mode);
                return;
            }
            self->log(self->name(mode) + " not continued over route=wifi: " +
                      (answered ? "route busy, paused or Mac asleep" : "link not answering"));
            release(cause);
        });
        return true;
    }
    release(cause);
    return false;
}

void ModeSwitcher::cancel(const std::string& route) {
    std::vector<std::string> targeting;
    for (const auto& [key, waiter] : waiters_)
        if (key != route && waiter.target == route) targeting.push_back(key);
    for (const auto& key : targeting) cancelPending(key);
    cancelPending(route);
}

void ModeSwitcher::cancelPending(const std::string& key) {
    if (!pending_.contains(key)) return;
    pending_.cancel(key);
    Waiter waiter;
    if (auto node = waiters_.extract(key)) waiter = std::move(node.mapped());
    log("cancel pending switch route=" + routeKind(waiter.target.value_or(key)));
    if (waiter.reply) waiter.reply(SessionCause::stoppedOnMac);
}

}  // namespace tandril
