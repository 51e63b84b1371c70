#include "app/orchestration/mode-switch/ModeSwitchArea.h"

#include <utility>
#include <variant>

#include "app/facts/CableActions.h"
#include "app/facts/CableFacts.h"
#include "app/facts/CableRoutes.h"
#include "app/orchestration/mode-switch/DeviceRows.h"
#include "app/display/ExternalDisplaySafetyPolicy.h"
#include "app/orchestration/SessionLedger.h"
#include "app/facts/DisplayEditors.h"
#include "app/orchestration/mode-switch/ResumeAttempts.h"
#include "app/orchestration/session-releases/SessionReservations.h"
#include "app/orchestration/mode-switch/NetworkStarts.h"
#include "app/orchestration/wifi-flow-sound/NetworkFlowSound.h"
#include "app/facts/HostState.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {

namespace {

bool isCable(const std::string& route) { return route.starts_with("usb:"); }
std::string bareID(const std::string& route) { return route.substr(4); }
std::string modeTitle(int mode) {
    const auto m = bridgeModeFromRaw(mode);
    return m ? title(*m) : "mode " + std::to_string(mode);
}
std::string switchingText(BridgeMode mode) {
    std::string text = "Switching to ";
    text += title(mode);
    text += "\u2026";
    return text;
}

using Gate = ExternalDisplaySafetyPolicy;

}  // namespace

ModeSwitchArea::ModeSwitchArea(Services services) : services_(std::move(services)) {}

void ModeSwitchArea::record(const std::string& category, const std::string& message) const {
    if (services_.record) services_.record(category, message);
}

// The switcher asks the area through its delegate, which runs on the main queue.
void ModeSwitchArea::Switching::record(const std::string& line) { area_.record("mode-switch", line); }

std::string ModeSwitchArea::Switching::modeName(int mode) const { return modeTitle(mode); }

bool ModeSwitchArea::Switching::available(const std::string& route) const {
    const auto& services = area_.services_;
    return !services.pauses.paused(route) && !services.host.hostSleeping() && !services.host.displaySleeping();
}

std::optional<ModeSwitcher::Owner> ModeSwitchArea::Switching::owner(const std::string& route) const {
    const auto& services = area_.services_;
    const auto session = services.sessions.session(route);
    if (!session) return std::nullopt;
    bool stopping = session->stopRequested() || session->ending();
    if (!stopping && isCable(route)) stopping = services.cableRoutes.status(bareID(route)).stopping;
    return ModeSwitcher::Owner{session->id(), rawValue(session->mode()), stopping};
}

std::vector<std::string> ModeSwitchArea::Switching::siblings(const std::string& route) const {
    const auto& services = area_.services_;
    std::vector<std::string> out;
    for (const auto& other : services.owner.routes(route)) {
        const auto r = services.owner.reservation(other);
        if (r && r->mode == DeviceSessionOwner::remoteMode) continue;
        out.push_back(other);
    }
    return out;
}

void ModeSwitchArea::Switching::stop(const std::string& route, int mode) {
    auto& services = area_.services_;
    const auto m = bridgeModeFromRaw(mode);
    if (!m) return;
    services.displays.cancel(route);
    const std::string text = switchingText(*m);
    if (isCable(route)) {
        services.cableRoutes.update(bareID(route), [&](USBDeviceStatus& status) {
            status.stopping = true;
            status.message = text;
        });
    } else {
        services.rows.update(route, [&](DeviceRow& row) { row.message = text; });
    }
    if (const auto session = services.sessions.session(route)) session->requestStop();
}

void ModeSwitchArea::Switching::notStarted(const std::string& route, int mode) {
    const auto m = bridgeModeFromRaw(mode);
    if (!m) return;
    if (area_.services_.host.hostSleeping() || area_.services_.host.displaySleeping())
        area_.refuseStart(route, *m, SessionCause::macAsleep, nullptr);
}

void ModeSwitchArea::Switching::waiting(const std::string& route, int mode) {
    if (const auto m = bridgeModeFromRaw(mode)) area_.showSwitching(route, switchingText(*m));
}

bool ModeSwitchArea::Switching::start(const std::string& route, int mode, bool android, Reply reply) {
    auto& services = area_.services_;
    const auto m = bridgeModeFromRaw(mode);
    if (!m) return false;
    std::optional<std::string> cableID;
    if (isCable(route)) cableID = bareID(route);
    else if (const auto cable = area_.cableRoute(route)) cableID = bareID(*cable);
    if (cableID) {
        area_.selectUSB(*cableID, *m);
        if (services.cableRoutes.status(*cableID).mode != *m) return false;
        area_.enableUSB(*cableID, android, reply);
        return true;
    }
    area_.select(route, *m);
    area_.enable(route, android, reply);
    // A start waiting on its link probe is under way: the probe's answer starts or refuses it.
    return services.sessions.session(route) != nullptr || services.network.probing(route);
}

void ModeSwitchArea::Switching::probe(const std::string& route, std::function<void(bool)> completion) {
    area_.services_.probe(route, std::move(completion));
}

void ModeSwitchArea::Switching::continued(const std::string&, const std::string& to, int mode) {
    const auto m = bridgeModeFromRaw(mode);
    const std::string t = m ? title(*m) : "Mode";
    const SessionCause cause(SessionCause::continuedOverWifi);
    if (area_.services_.continuedNotice) area_.services_.continuedNotice(to, cause.macSentence(t, area_.phoneName(to)));
    area_.record("outcome", "usb " + std::string(cause.rawValue()));
}

void ModeSwitchArea::showSwitching(const std::string& route, const std::string& text) {
    if (isCable(route)) {
        services_.cableRoutes.update(bareID(route), [&](USBDeviceStatus& status) { status.message = text; });
    } else {
        services_.rows.update(route, [&](DeviceRow& row) { row.message = text; });
    }
}

// ---- The menu's mode operations ----

bool ModeSwitchArea::selectUSB(const std::string& id, BridgeMode mode) {
    requireMainQueue(services_.main);
    return Gate::attempt(
        mode == BridgeMode::display, Gate::Operation::select,
        [&](const std::string& sentence) {
            services_.cableRoutes.update(id, [&](USBDeviceStatus& s) { s.error = sentence; });
        },
        [&] { services_.cableRoutes.select(id, mode); });
}

void ModeSwitchArea::enableUSB(const std::string& id, bool fromAndroid, const Reply& reply) {
    requireMainQueue(services_.main);
    const auto mode = services_.cableRoutes.status(id).mode;
    Gate::attempt(
        mode == BridgeMode::display, Gate::Operation::start,
        [&](const std::string&) {
            refuseStart("usb:" + id, services_.cableRoutes.status(id).mode, SessionCause::displayUnavailable, reply);
        },
        [&] { services_.cableRoutes.enable(id, fromAndroid, reply); });
}

std::optional<std::string> ModeSwitchArea::cableRoute(const std::string& route) const {
    if (isCable(route)) return std::nullopt;
    const auto id = services_.cableRoutes.carrying(route);
    if (!id) return std::nullopt;
    return "usb:" + *id;
}

bool ModeSwitchArea::select(const std::string& route, BridgeMode mode) {
    requireMainQueue(services_.main);
    return Gate::attempt(
        mode == BridgeMode::display, Gate::Operation::select,
        [&](const std::string& sentence) {
            services_.rows.update(route, [&](DeviceRow& row) { row.message = sentence; });
        },
        [&] { services_.network.selectAdmitted(route, mode); });
}

void ModeSwitchArea::enable(const std::string& route, bool androidRequested, const Reply& reply) {
    requireMainQueue(services_.main);
    const auto row = services_.rows.row(route);
    const BridgeMode mode = row ? row->mode : BridgeMode::flow;
    Gate::attempt(
        mode == BridgeMode::display, Gate::Operation::start,
        [&](const std::string&) { refuseStart(route, mode, SessionCause::displayUnavailable, reply); },
        [&] { services_.network.probeThenEnable(route, androidRequested, reply); });
}

void ModeSwitchArea::activate(const std::string& route, BridgeMode mode, const std::string& source,
                              const Reply& reply) {
    requireMainQueue(services_.main);
    if (mode == BridgeMode::remote) return;
    const std::string target = cableRoute(route).value_or(route);
    Gate::attempt(
        mode == BridgeMode::display, Gate::Operation::select,
        [&](const std::string&) {
            record("mode-switch", "refused " + title(mode) + " route=" + ModeSwitcher::routeKind(target) +
                                      ": display unavailable");
            refuseStart(target, mode, SessionCause::displayUnavailable, reply);
        },
        [&] {
            services_.pauses.set(false, target, source);
            switcher_->ask(target, rawValue(mode), source, reply);
        });
}

void ModeSwitchArea::unpause(const std::string& route, const std::string& source) {
    requireMainQueue(services_.main);
    services_.pauses.set(false, route, source);
}

void ModeSwitchArea::pause(const std::string& route, const std::string& source) {
    requireMainQueue(services_.main);
    services_.pauses.set(true, route, source);
    for (const auto& pending : switcher_->routes())
        if (services_.pauses.sameDevice(pending, route)) switcher_->cancel(pending);
    for (const auto& id : services_.sessions.keys(true))
        if (services_.pauses.sameDevice("usb:" + id, route)) disableUSB(id, SessionCause::stoppedOnMac);
    for (const auto& key : services_.sessions.keys(false))
        if (services_.pauses.sameDevice(key, route)) disable(key, SessionCause::stoppedOnMac);
    services_.cableActions.reconcileListeners();
}

void ModeSwitchArea::disableUSB(const std::string& id, SessionCause cause) {
    requireMainQueue(services_.main);
    const std::string route = "usb:" + id;
    services_.cableRoutes.stopCompanions(id);
    services_.sound.clearNotice(route);
    switcher_->cancel(route);
    services_.displays.cancel(route);
    const auto session = services_.sessions.session(route);
    if (!session) return;
    services_.cableRoutes.stopControl(id);
    services_.cableRoutes.update(id, [](USBDeviceStatus& s) {
        s.stopping = true;
        s.connected = false;
        s.message = "Stopping USB\u2026";
    });
    session->requestStop(cause);
}

void ModeSwitchArea::disable(const std::string& route, SessionCause cause) {
    requireMainQueue(services_.main);
    services_.sound.stopSound(route);
    services_.sound.clearNotice(route);
    switcher_->cancel(route);
    services_.displays.cancel(route);
    if (const auto session = services_.sessions.session(route)) session->requestStop(cause);
    services_.rows.update(route, [](DeviceRow& row) {
        row.enabled = false;
        row.connected = false;
        row.message = row.available ? "Ready" : "Offline";
    });
}

bool ModeSwitchArea::transitionPending(const std::string& route) const {
    requireMainQueue(services_.main);
    if (switcher_->contains(route)) return true;
    const auto session = services_.sessions.session(route);
    return session && session->stopRequested();
}

// ---- Refusals and outcomes ----

void ModeSwitchArea::refuseStart(const std::string& route, BridgeMode mode, SessionCause cause, const Reply& reply) {
    requireMainQueue(services_.main);
    if (reply) reply(cause);
    // A refused resume attempt ends like a session that ended for the same cause.
    if (services_.resume.attempting(route)) services_.resume.ended(route, rawValue(mode), cause);
    const auto outcome = services_.owner.refused(route, rawValue(mode), SessionEnd(cause), std::nullopt);
    services_.reservations.changed();
    if (!outcome) return;
    record("outcome", ModeSwitcher::routeKind(route) + " refused " + std::string(cause.rawValue()));
    present(*outcome, reply != nullptr);
}

void ModeSwitchArea::present(const SessionOutcome& outcome, bool androidAnswered) {
    requireMainQueue(services_.main);
    if (!outcome.isProblem() || services_.panelVisible() || androidAnswered || services_.host.hostSleeping()) return;
    const auto m = bridgeModeFromRaw(outcome.mode);
    const std::string t = m ? title(*m) : "Tandril";
    const std::string phone = phoneName(outcome.route);
    std::string body = outcome.sentence(t, phone);
    if (const auto step = outcome.step(t, phone)) body += " " + step->label + ".";
    if (services_.showOutcome) services_.showOutcome(outcome.device, phone, t, body);
}

std::string ModeSwitchArea::phoneName(const std::string& route) const {
    if (isCable(route)) return services_.cables.name(bareID(route));
    const auto row = services_.rows.row(route);
    return row ? row->name : "Android";
}

void ModeSwitchArea::answerBusyDevice(const DeviceSessionOwner::Answer& answer, const std::string& route,
                                      BridgeMode mode, bool android, const Reply& reply,
                                      const std::function<void(SessionCause)>& refused) {
    requireMainQueue(services_.main);
    const std::string kind = ModeSwitcher::routeKind(route);
    const std::string t = title(mode);
    if (std::holds_alternative<DeviceSessionOwner::Reserved>(answer)) return;
    if (const auto* running = std::get_if<DeviceSessionOwner::AlreadyRunning>(&answer)) {
        record("one-session", "already " + t + " route=" + ModeSwitcher::routeKind(running->route) + ", asked route=" +
                                  kind + ": nothing started");
        if (reply) reply(SessionCause::alreadyOn);
        return;
    }
    if (const auto* from = std::get_if<DeviceSessionOwner::SwitchFrom>(&answer)) {
        const bool switchable = from->route == route ? switching_.owner(route).has_value()
                                                     : switcher_->otherRouteOwner(route).has_value();
        if (switchable) {
            record("one-session", t + " asked route=" + kind + " while route=" + ModeSwitcher::routeKind(from->route) +
                                      " runs: switch");
            activate(route, mode, android ? "android" : "menu", reply);
            return;
        }
        record("one-session", "refused " + t + " route=" + kind + ": device still starting route=" +
                                  ModeSwitcher::routeKind(from->route));
        if (reply) reply(SessionCause::stillStarting);
        refused(SessionCause::stillStarting);
        return;
    }
    const auto cause = std::get<DeviceSessionOwner::Refuse>(answer).cause;
    record("one-session", "refused " + t + " route=" + kind + " cause=" + std::string(cause.rawValue()));
    if (reply) reply(cause);
    refused(cause);
}

void ModeSwitchArea::exited(const std::string& route, const std::string& owner, bool requestedStop) {
    requireMainQueue(services_.main);
    switcher_->exited(route, owner, requestedStop);
}

std::string ModeSwitchArea::outcomeName(const std::optional<SessionEnd>& end) { return tandril::outcomeName(end); }

// ---- SessionRoutes ----

std::optional<BridgeMode> ModeSwitchArea::running(const std::string& route) const {
    requireMainQueue(services_.main);
    const auto session = services_.sessions.session(route);
    if (!session) return std::nullopt;
    return session->mode();
}

bool ModeSwitchArea::inFlight(const std::string& route) const {
    requireMainQueue(services_.main);
    // A start or stop settles once its switch and stop are done and its route is up or down.
    if (transitionPending(route)) return true;
    if (!services_.owner.reservation(route)) return false;
    if (isCable(route)) {
        const auto status = services_.cableRoutes.status(bareID(route));
        return status.stopping || !status.connected;
    }
    if (const auto row = services_.rows.row(route)) return !row->connected;
    return true;
}

void ModeSwitchArea::start(const std::string& route, BridgeMode mode, const std::string& source) {
    requireMainQueue(services_.main);
    activate(route, mode, source, nullptr);
}

void ModeSwitchArea::stop(const std::string& route, SessionCause cause) {
    requireMainQueue(services_.main);
    if (isCable(route)) disableUSB(bareID(route), cause);
    else disable(route, cause);
}

bool ModeSwitchArea::otherRouteOwns(const std::string& route) const {
    return switcher_->otherRouteOwner(route).has_value();
}

bool ModeSwitchArea::pending(const std::string& route) const { return switcher_->contains(route); }

bool ModeSwitchArea::available(const std::string& route) const {
    return switching_.available(route);
}

bool ModeSwitchArea::cableLost(const std::string& route, int mode, SessionCause cause, bool requestedStop,
                               const std::optional<std::string>& wifi, std::function<void(SessionCause)> release) {
    return switcher_->cableLost(route, mode, cause, requestedStop, wifi, std::move(release));
}

}  // namespace tandril
