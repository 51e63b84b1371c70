// Resume of a mode after a passing loss: the resume check, ends that leave an intent waiting, the
// move of running Wi-Fi sessions onto a ready cable, the resume line and stopping resume.
#include "app/orchestration/mode-resume/ModeResume.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "app/facts/CableRoutes.h"
#include "app/facts/DeviceDirectory.h"
#include "app/link/ChannelDirectory.h"
#include "app/orchestration/SessionLedger.h"
#include "app/orchestration/mode-pause/ModePauses.h"
#include "app/facts/ModeOperations.h"
#include "app/sessions/ModeResumeCopy.h"
#include "app/sessions/ModeSwitcher.h"
#include "app/facts/HostState.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {

namespace {

std::string_view triggerName(ModeResumePolicy::Trigger trigger) {
    switch (trigger) {
        case ModeResumePolicy::Trigger::route: return "route";
        case ModeResumePolicy::Trigger::wake: return "wake";
        case ModeResumePolicy::Trigger::ended: return "ended";
        case ModeResumePolicy::Trigger::transientRetry: return "transientRetry";
    }
    return "route";
}

}  // namespace

ModeResume::ModeResume(Services services) : services_(std::move(services)) {}

void ModeResume::record(const std::string& category, const std::string& message) const {
    if (services_.record) services_.record(category, message);
}

void ModeResume::setIntents(ModeIntents intents) {
    requireMainQueue(services_.main);
    auto& published = intents_;
    const auto before = published->persisted();
    published.set(std::move(intents));
    const auto after = published->persisted();
    if (after == before) return;
    nlohmann::json map = nlohmann::json::object();
    for (const auto& [key, value] : after) map[key] = value;
    services_.defaults.setObject(services_.intentsKey, map);
}

void ModeResume::check(bool wake, double after) {
    requireMainQueue(services_.main);
    if (services_.host.terminating()) return;
    if (wake) wakePending_ = true;
    if (check_) check_->cancel();
    // The handle lives in the area and cancels the work when the area goes.
    check_ = services_.main.after(after, [this] {
        const bool woke = wakePending_;
        wakePending_ = false;
        // The running item's handle is kept until the check returns, never cancelled mid-run.
        auto running = std::move(check_);
        check_.reset();
        consider(woke);
    });
}

void ModeResume::consider(bool woke) {
    if (services_.host.terminating()) return;
    auto& intents = intents_;
    const double now = services_.uptime();
    std::set<std::string> up;
    for (const auto& device : intents->waitingDevices()) {
        auto intent = intents->intent(device);
        if (!intent) continue;
        const bool held = services_.sessions.reserved(device);
        if (intent->attempting && !held) {
            const auto began = attemptAt_.find(device);
            const double startedAt = began == attemptAt_.end() ? now : began->second;
            if (now - startedAt > attemptBound) {
                auto changed = intents.get();
                changed.attemptNotStarted(device);
                setIntents(std::move(changed));
                intent = intents->intent(device);
                if (!intent) continue;
            }
        }
        const auto resumeRoute = route(device);
        if (resumeRoute) up.insert(device);
        const bool blocked = services_.host.hostSleeping() || services_.host.displaySleeping() || held ||
                             services_.switching(device) || (resumeRoute && services_.pauses.paused(*resumeRoute));
        std::vector<ModeResumePolicy::Trigger> triggers;
        if (woke) triggers.push_back(ModeResumePolicy::Trigger::wake);
        if (resumeRoute && !routesUp_.count(device)) triggers.push_back(ModeResumePolicy::Trigger::route);
        triggers.push_back(ModeResumePolicy::Trigger::ended);
        triggers.push_back(ModeResumePolicy::Trigger::transientRetry);
        std::optional<ModeResumePolicy::Trigger> chosen;
        for (const auto trigger : triggers)
            if (ModeResumePolicy::attempts(*intent, trigger, resumeRoute.has_value(), blocked, now)) {
                chosen = trigger;
                break;
            }
        const auto mode = bridgeModeFromRaw(intent->mode);
        if (!chosen || !resumeRoute || !mode) continue;
        auto changed = intents.get();
        changed.attempted(device);
        setIntents(std::move(changed));
        attemptAt_[device] = now;
        std::string line = "start ";
        line += title(*mode);
        line += " route=" + ModeSwitcher::routeKind(*resumeRoute);
        line += " event=";
        line += triggerName(*chosen);
        line += " cause=";
        line += intent->lastCause ? std::string(intent->lastCause->rawValue()) : "none";
        line += " try=" + std::to_string(intent->failures + 1);
        record("resume", line);
        services_.modes.activate(*resumeRoute, *mode, "resume", nullptr);
    }
    routesUp_ = up;
    moveRunningSessionsToCable();
    if (services_.host.hostSleeping() || check_) return;
    std::optional<double> delay;
    if (const auto retry = intents->nextRetry(up)) delay = *retry - now;
    for (const auto& device : up) {
        const auto intent = intents->intent(device);
        if (intent && intent->attempting) delay = std::min(delay.value_or(attemptBound), attemptBound);
    }
    if (delay) check(false, std::max(0.5, *delay));
}

bool ModeResume::ended(const std::string& route, int mode, SessionCause cause, bool refused) {
    requireMainQueue(services_.main);
    if (services_.host.terminating()) return false;
    auto& intents = intents_;
    const auto device = services_.sessions.device(route);
    const bool stillHeld =
        services_.sessions.reserved(device) || services_.switching(device) || cableUpgrading(device);
    const double now = services_.uptime();
    std::optional<long> ran;
    if (const auto intent = intents->intent(device); intent && intent->runningSince)
        ran = static_cast<long>(std::trunc(now - *intent->runningSince));
    auto changed = intents.get();
    const auto step = changed.ended(device, mode, cause, stillHeld, now, refused);
    setIntents(std::move(changed));
    const std::string kind = ModeSwitcher::routeKind(route);
    if (std::holds_alternative<ModeIntents::None>(step)) return false;
    if (std::holds_alternative<ModeIntents::Forgotten>(step)) {
        std::string line = "forgotten route=";
        line += kind;
        line += " cause=";
        line += cause.rawValue();
        if (refused) line += " refused=1";
        record("resume", line);
        return false;
    }
    const auto resumeClass = std::get<ModeIntents::Waiting>(step).resumeClass;
    const std::string wire(cause.rawValue());
    const bool unexplained = wire == "peer-ended" || wire == "unknown";
    const auto cables = services_.cables.cables();
    const bool cableListed = std::any_of(cables.begin(), cables.end(), [&](const CableCandidate& c) {
        return c.present && services_.sessions.device("usb:" + c.id) == device;
    });
    const bool linked = linkUp(device);
    const auto m = bridgeModeFromRaw(mode);
    const auto updated = intents->intent(device);
    std::string line = "waiting ";
    line += m ? title(*m) : std::string("mode");
    line += " route=" + kind + " cause=" + wire;
    line += " class=";
    line += rawValue(resumeClass);
    line += " failures=" + std::to_string(updated ? updated->failures : 0);
    line += " ran=";
    line += ran ? std::to_string(*ran) + "s" : std::string("never");
    line += " link=";
    line += linked ? "up" : "down";
    line += " cable=";
    line += cableListed ? "listed" : "absent";
    if (unexplained) line += " unexplained=1";
    record("resume", line);
    check();
    return resumeClass == ResumeClass::retry || resumeClass == ResumeClass::wake;
}

void ModeResume::ran(const std::string& route, int mode) {
    requireMainQueue(services_.main);
    if (services_.host.terminating()) return;
    const auto device = services_.sessions.device(route);
    auto changed = intents_.get();
    changed.ran(device, mode, ModeSwitcher::routeKind(route), services_.uptime());
    setIntents(std::move(changed));
    attemptAt_.erase(device);
    if (route.starts_with("usb:")) return;
    check(false, ModeResumePolicy::coalesce);
}

void ModeResume::attemptStarted(const std::string& device) {
    requireMainQueue(services_.main);
    attemptAt_[device] = services_.uptime();
}

std::optional<std::string> ModeResume::route(const std::string& device) const {
    requireMainQueue(services_.main);
    const auto intent = intents_->intent(device);
    if (!intent) return std::nullopt;
    return ModeResumePolicy::route(*intent, readyCable(device), wifiRoute(device),
                                   services_.displayMovable(device));
}

std::optional<std::string> ModeResume::readyCable(const std::string& device) const {
    std::vector<std::string> routes;
    for (const auto& c : services_.cables.cables()) {
        const std::string route = "usb:" + c.id;
        if (c.present && c.accessory && services_.mediaCanStart(c.id) && services_.sessions.device(route) == device)
            routes.push_back(route);
    }
    if (routes.empty()) return std::nullopt;
    return *std::min_element(routes.begin(), routes.end());
}

bool ModeResume::cableUpgrading(const std::string& device) const {
    for (const auto& candidate : services_.cables.cables())
        if (services_.cables.upgrading(candidate.id) && services_.sessions.device("usb:" + candidate.id) == device)
            return true;
    return false;
}

std::optional<std::string> ModeResume::wifiRoute(const std::string& device) const {
    for (const auto& key : services_.channels.connected()) {  // ascending
        if (key.starts_with("usb:") || !services_.channels.wifiLinked(key) || services_.sessions.device(key) != device)
            continue;
        const auto row = services_.devices.row(key);
        if (row && row->available && !row->connectionPaused) return key;
    }
    return std::nullopt;
}

bool ModeResume::linkUp(const std::string& device) const {
    for (const auto& key : services_.channels.connected())
        if (!key.starts_with("usb:") && services_.sessions.device(key) == device) return true;
    return false;
}

void ModeResume::moveRunningSessionsToCable() {
    auto& intents = intents_;
    const auto all = intents->intents();
    for (const auto& entry : all) {
        const std::string& device = entry.first;
        const auto cable = readyCable(device);
        if (!cable) {
            auto changed = intents.get();
            changed.cableGone(device);
            setIntents(std::move(changed));
        }
        const bool blocked = services_.host.hostSleeping() || services_.host.displaySleeping() ||
                             services_.switching(device) || (cable && services_.pauses.paused(*cable));
        const auto current = intents->intent(device);
        if (!current) continue;
        const auto mode = bridgeModeFromRaw(current->mode);
        if (!ModeResumePolicy::movesToCable(*current, cable.has_value(), blocked, services_.displayMovable(device)) ||
            !cable || !mode)
            continue;
        std::string line = "move ";
        line += title(*mode);
        line += " route=wifi to=usb";
        record("cable-first", line);
        services_.modes.activate(*cable, *mode, "cable-first", nullptr);
    }
}

std::optional<ModeResume::Line> ModeResume::status(const std::vector<std::string>& routes,
                                                   const std::string& phone) const {
    requireMainQueue(services_.main);
    for (const auto& candidate : routes) {
        const auto device = services_.sessions.device(candidate);
        const auto intent = intents_->intent(device);
        if (!intent || intent->running) continue;
        const auto resumeClass = intent->resume();
        const auto mode = bridgeModeFromRaw(intent->mode);
        if (resumeClass == ResumeClass::stop || resumeClass == ResumeClass::keep || !mode) continue;
        const bool routeUp = route(device).has_value();
        const bool asleep = services_.host.hostSleeping() || services_.host.displaySleeping();
        Line line;
        line.device = device;
        line.line = ModeResumeCopy::line(*intent, title(*mode), phone, routeUp, asleep);
        if (intent->lastCause) line.cause = intent->lastCause->macSentence(title(*mode), phone);
        line.working = line.line.starts_with("Reconnecting");
        return line;
    }
    return std::nullopt;
}

void ModeResume::stop(const std::string& device, const std::string& source, bool tellPhone) {
    requireMainQueue(services_.main);
    auto changed = intents_.get();
    if (!changed.cancel(device)) return;
    setIntents(std::move(changed));
    attemptAt_.erase(device);
    std::string line = "stopped by the person source=";
    line += source;
    record("resume", line);
    if (tellPhone && services_.tellStopped) services_.tellStopped(device);
}

}  // namespace tandril
