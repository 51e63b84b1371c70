// Mode intents and resume: the debounced resume check, ends that leave an intent waiting, the
// move of running Wi-Fi sessions onto a ready cable, the resume line and stopping resume.
#include <algorithm>
#include <cmath>

#include "app/diagnostics/AppDiagnostics.h"
#include "app/model/BridgeModel.h"
#include "app/sessions/ModeResumeCopy.h"
#include "pairing/LocalPairingController.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril {

namespace {

bool isCable(const std::string& route) { return route.starts_with("usb:"); }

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

void BridgeModel::setModeIntents(ModeIntents intents) {
    const auto before = orchestration_.modeIntents->persisted();
    orchestration_.modeIntents.set(std::move(intents));
    const auto after = orchestration_.modeIntents->persisted();
    if (after == before) return;
    nlohmann::json map = nlohmann::json::object();
    for (const auto& [key, value] : after) map[key] = value;
    defaults().setObject(modeIntentsKey, map);
}

void BridgeModel::linkEvent(LinkEvent event) {
    scheduleResumeCheck(event == LinkEvent::macWoke || event == LinkEvent::screensWoke);
    orchestration_.linkEvents.emit(event);
}

void BridgeModel::scheduleResumeCheck(bool wake, double after) {
    if (lifecycle_.terminating) return;
    auto& o = orchestration_;
    if (wake) o.resumeWakePending = true;
    if (o.resumeCheck) o.resumeCheck->cancel();
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    o.resumeCheck = environment_.main.after(after, [weak] {
        auto self = weak.lock();
        if (!self) return;
        auto& state = self->orchestration_;
        const bool woke = state.resumeWakePending;
        state.resumeWakePending = false;
        // The running item's handle is kept until the check returns, never cancelled mid-run.
        auto running = std::move(state.resumeCheck);
        state.resumeCheck.reset();
        self->considerResume(woke);
    });
}

void BridgeModel::considerResume(bool woke) {
    if (lifecycle_.terminating) return;
    auto& o = orchestration_;
    const double now = uptime();
    std::set<std::string> up;
    for (const auto& device : o.modeIntents->waitingDevices()) {
        auto intent = o.modeIntents->intent(device);
        if (!intent) continue;
        const auto& reservations = sessions_.owner.reservations();
        const bool held = std::any_of(reservations.begin(), reservations.end(),
                                      [&](const auto& r) { return r.device == device; });
        if (intent->attempting && !held) {
            const auto began = o.resumeAttemptAt.find(device);
            const double startedAt = began == o.resumeAttemptAt.end() ? now : began->second;
            if (now - startedAt > resumeAttemptBound) {
                auto intents = o.modeIntents.get();
                intents.attemptNotStarted(device);
                setModeIntents(std::move(intents));
                intent = o.modeIntents->intent(device);
                if (!intent) continue;
            }
        }
        const auto route = resumeRoute(device);
        if (route) up.insert(device);
        const auto pendingRoutes = o.modeSwitch->routes();
        const bool pending = std::any_of(pendingRoutes.begin(), pendingRoutes.end(),
                                         [&](const std::string& p) { return sessionDeviceKey(p) == device; });
        const bool blocked = lifecycle_.hostSleeping || displaySleeping() || held || pending ||
                             (route && modePaused(*route));
        std::vector<ModeResumePolicy::Trigger> triggers;
        if (woke) triggers.push_back(ModeResumePolicy::Trigger::wake);
        if (route && !o.resumeRoutesUp.count(device)) triggers.push_back(ModeResumePolicy::Trigger::route);
        triggers.push_back(ModeResumePolicy::Trigger::ended);
        triggers.push_back(ModeResumePolicy::Trigger::transientRetry);
        std::optional<ModeResumePolicy::Trigger> chosen;
        for (const auto trigger : triggers)
            if (ModeResumePolicy::attempts(*intent, trigger, route.has_value(), blocked, now)) {
                chosen = trigger;
                break;
            }
        const auto mode = bridgeModeFromRaw(intent->mode);
        if (!chosen || !route || !mode) continue;
        auto intents = o.modeIntents.get();
        intents.attempted(device);
        setModeIntents(std::move(intents));
        o.resumeAttemptAt[device] = now;
        record("resume", "start " + title(*mode) + " route=" + ModeSwitcher::routeKind(*route) + " event=" +
                             std::string(triggerName(*chosen)) + " cause=" +
                             (intent->lastCause ? std::string(intent->lastCause->rawValue()) : "none") +
                             " try=" + std::to_string(intent->failures + 1));
        activateMode(*route, *mode, "resume", nullptr);
    }
    o.resumeRoutesUp = up;
    moveRunningSessionsToCable();
    if (lifecycle_.hostSleeping || o.resumeCheck) return;
    std::optional<double> delay;
    if (const auto retry = o.modeIntents->nextRetry(up)) delay = *retry - now;
    for (const auto& device : up) {
        const auto intent = o.modeIntents->intent(device);
        if (intent && intent->attempting) delay = std::min(delay.value_or(resumeAttemptBound), resumeAttemptBound);
    }
    if (delay) scheduleResumeCheck(false, std::max(0.5, *delay));
}

bool BridgeModel::resumeAfterEnd(const std::string& route, int mode, SessionCause cause) {
    if (lifecycle_.terminating) return false;
    auto& o = orchestration_;
    const auto device = sessionDeviceKey(route);
    const auto& reservations = sessions_.owner.reservations();
    bool stillHeld = std::any_of(reservations.begin(), reservations.end(),
                                 [&](const auto& r) { return r.device == device; });
    if (!stillHeld) {
        for (const auto& pending : o.modeSwitch->routes())
            if (sessionDeviceKey(pending) == device) stillHeld = true;
    }
    if (!stillHeld && o.cable.upgrading) {
        for (const auto& candidate : usbDevices())
            if (o.cable.upgrading(candidate.id) && sessionDeviceKey("usb:" + candidate.id) == device) stillHeld = true;
    }
    const double now = uptime();
    std::optional<long> ran;
    if (const auto intent = o.modeIntents->intent(device); intent && intent->runningSince)
        ran = static_cast<long>(std::trunc(now - *intent->runningSince));
    auto intents = o.modeIntents.get();
    const auto step = intents.ended(device, mode, cause, stillHeld, now);
    setModeIntents(std::move(intents));
    const std::string kind = ModeSwitcher::routeKind(route);
    if (std::holds_alternative<ModeIntents::None>(step)) return false;
    if (std::holds_alternative<ModeIntents::Forgotten>(step)) {
        record("resume", "forgotten route=" + kind + " cause=" + std::string(cause.rawValue()));
        return false;
    }
    const auto resumeClass = std::get<ModeIntents::Waiting>(step).resumeClass;
    const std::string wire(cause.rawValue());
    const bool unexplained = wire == "peer-ended" || wire == "unknown";
    const auto devices = usbDevices();
    const bool cableListed = std::any_of(devices.begin(), devices.end(), [&](const CableCandidate& c) {
        return c.present && sessionDeviceKey("usb:" + c.id) == device;
    });
    bool linkUp = false;
    for (const auto& [key, channel] : channels_.current)
        if (!isCable(key) && sessionDeviceKey(key) == device) linkUp = true;
    const auto m = bridgeModeFromRaw(mode);
    const auto updated = o.modeIntents->intent(device);
    record("resume", "waiting " + (m ? title(*m) : std::string("mode")) + " route=" + kind + " cause=" + wire +
                         " class=" + std::string(rawValue(resumeClass)) + " failures=" +
                         std::to_string(updated ? updated->failures : 0) + " ran=" +
                         (ran ? std::to_string(*ran) + "s" : std::string("never")) + " link=" +
                         (linkUp ? "up" : "down") + " cable=" + (cableListed ? "listed" : "absent") +
                         (unexplained ? " unexplained=1" : ""));
    scheduleResumeCheck();
    return resumeClass == ResumeClass::retry || resumeClass == ResumeClass::wake;
}

BridgeModel::ChannelPtr BridgeModel::wifiChannel(const std::string& fingerprint) const {
    return channelsArea_->wifi(fingerprint);
}

std::optional<std::string> BridgeModel::resumeRoute(const std::string& device) const {
    const auto intent = orchestration_.modeIntents->intent(device);
    if (!intent) return std::nullopt;
    std::optional<std::string> wifi;
    for (const auto& entry : channels_.current) {  // ascending key order
        const std::string& key = entry.first;
        if (isCable(key) || !wifiChannel(key) || sessionDeviceKey(key) != device) continue;
        const auto& rows = status_.devices.get();
        const bool listed = std::any_of(rows.begin(), rows.end(), [&](const DeviceRow& r) {
            return r.id == key && r.available && !r.connectionPaused;
        });
        if (!listed) continue;
        wifi = key;
        break;
    }
    return ModeResumePolicy::route(*intent, readyCable(device), wifi, displayMovable(device));
}

// ---- Moving running sessions to the cable ----

bool BridgeModel::usbMediaCanStart(const std::string& id) const {
    if (lifecycle_.hostSleeping || displaySleeping()) return false;
    const auto devices = usbDevices();
    if (!std::any_of(devices.begin(), devices.end(), [&](const CableCandidate& c) { return c.id == id && c.present; }))
        return false;
    if (sessions_.cable[id]) return false;
    const auto& hooks = orchestration_.cable;
    if (hooks.activeCameraID && hooks.activeCameraID() == id) return false;
    if (hooks.activeFilesID && hooks.activeFilesID() == id) return false;
    return true;
}

std::optional<std::string> BridgeModel::readyCable(const std::string& device) const {
    std::vector<std::string> routes;
    for (const auto& c : usbDevices()) {
        const std::string route = "usb:" + c.id;
        if (c.present && c.accessory && usbMediaCanStart(c.id) && sessionDeviceKey(route) == device)
            routes.push_back(route);
    }
    if (routes.empty()) return std::nullopt;
    return *std::min_element(routes.begin(), routes.end());
}

bool BridgeModel::displayMovable(const std::string& device) const {
    const auto& pairing = local_.pairing.get();
    if (!pairing) return false;
    for (const auto& fingerprint : pairing->allowedFingerprints())  // a set: ascending
        if (sessionDeviceKey(fingerprint) == device) return flowFeatureSupported("display-replaces-ended", fingerprint);
    return false;
}

void BridgeModel::moveRunningSessionsToCable() {
    auto& o = orchestration_;
    const auto all = o.modeIntents->intents();
    for (const auto& entry : all) {
        const std::string& device = entry.first;
        const auto cable = readyCable(device);
        if (!cable) {
            auto intents = o.modeIntents.get();
            intents.cableGone(device);
            setModeIntents(std::move(intents));
        }
        const auto pendingRoutes = o.modeSwitch->routes();
        const bool pending = std::any_of(pendingRoutes.begin(), pendingRoutes.end(),
                                         [&](const std::string& p) { return sessionDeviceKey(p) == device; });
        const bool blocked = lifecycle_.hostSleeping || displaySleeping() || pending || (cable && modePaused(*cable));
        const auto current = o.modeIntents->intent(device);
        if (!current) continue;
        const auto mode = bridgeModeFromRaw(current->mode);
        if (!ModeResumePolicy::movesToCable(*current, cable.has_value(), blocked, displayMovable(device)) || !cable ||
            !mode)
            continue;
        record("cable-first", "move " + title(*mode) + " route=wifi to=usb");
        activateMode(*cable, *mode, "cable-first", nullptr);
    }
}

// ---- Resume line and stopping resume ----

std::optional<BridgeModel::ResumeLine> BridgeModel::resumeStatus(const std::vector<std::string>& routes,
                                                                 const std::string& phone) const {
    for (const auto& route : routes) {
        const auto device = sessionDeviceKey(route);
        const auto intent = orchestration_.modeIntents->intent(device);
        if (!intent || intent->running) continue;
        const auto resumeClass = intent->resume();
        const auto mode = bridgeModeFromRaw(intent->mode);
        if (resumeClass == ResumeClass::stop || resumeClass == ResumeClass::keep || !mode) continue;
        const bool routeUp = resumeRoute(device).has_value();
        const bool asleep = lifecycle_.hostSleeping || displaySleeping();
        ResumeLine line;
        line.device = device;
        line.line = ModeResumeCopy::line(*intent, title(*mode), phone, routeUp, asleep);
        if (intent->lastCause) line.cause = intent->lastCause->macSentence(title(*mode), phone);
        line.working = line.line.starts_with("Reconnecting");
        return line;
    }
    return std::nullopt;
}

void BridgeModel::stopResuming(const std::string& device, const std::string& source, bool tellPhone) {
    auto intents = orchestration_.modeIntents.get();
    if (!intents.cancel(device)) return;
    setModeIntents(std::move(intents));
    orchestration_.resumeAttemptAt.erase(device);
    record("resume", "stopped by the person source=" + source);
    if (!tellPhone) return;
    for (const auto& [key, channel] : channels_.current)
        if (sessionDeviceKey(key) == device && channels_.resumeCapable.count(channel->id()))
            channel->send(ModeResumeWire::cancelMessage());
}

}  // namespace tandril
