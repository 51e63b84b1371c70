// A phone's session requests over its control link: admission, the safety gate and the decision
// to switch, refuse or start, with the request's one-shot answer.
#include "app/orchestration/session-requests/PhoneSessionRequests.h"

#include <memory>

#include "app/facts/CableFacts.h"
#include "app/facts/DeviceDirectory.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "app/display/ExternalDisplaySafetyPolicy.h"
#include "app/orchestration/SessionLedger.h"
#include "app/facts/ModeOperations.h"
#include "app/sessions/ModeSwitcher.h"
#include "app/sessions/SessionOutcome.h"
#include "app/facts/HostState.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {

namespace {

using Gate = ExternalDisplaySafetyPolicy;
std::string cableRoute(const std::string& usbID) { return "usb:" + usbID; }

}  // namespace

PhoneSessionRequests::PhoneSessionRequests(Services services) : services_(std::move(services)) {}

void PhoneSessionRequests::record(const std::string& category, const std::string& message) const {
    if (services_.record) services_.record(category, message);
}

void PhoneSessionRequests::receive(const Link& link, const nlohmann::json& value) {
    requireMainQueue(services_.main);
    const auto request = SessionRequestPolicy::decodeRequest(value);
    if (!request) return;
    if (request->sentAt) {
        const auto now = static_cast<std::int64_t>((services_.wallNow ? services_.wallNow() : 0.0) * 1000.0);
        const auto age = SessionOutcomeWire::requestAge(*request->sentAt, now, link.clockOffset);
        if (SessionOutcomeWire::stale(*request->sentAt, now, link.clockOffset) || age < -futureSkewMillis) {
            record("one-session", "ignored stale request route=link");
            return;
        }
    }
    if (services_.admit && !services_.admit(SessionRequestPolicy::tap(request->requestId))) return;
    const auto mode = request->mode;
    auto answer = reply(link, request->requestId, mode);
    Gate::attempt(
        mode == AndroidSessionMode::externalDisplay, Gate::Operation::androidRequest,
        [&](const std::string&) { answer(SessionCause::displayUnavailable); },
        [&] { admitted(link, mode, answer); });
}

PhoneSessionRequests::Reply PhoneSessionRequests::reply(const Link& link, const std::string& requestId,
                                                        AndroidSessionMode mode) {
    auto answered = std::make_shared<bool>(false);
    const bool typed = link.clockOffset.has_value();
    return [answered, send = link.send, requestId, mode, typed](SessionCause cause) {
        if (*answered) return;
        *answered = true;
        AppDiagnostics::record("session-request", "answered " + std::string(tandril::wire(mode)) + ": " +
                                                      std::string(cause.rawValue()));
        if (send) send(SessionOutcomeWire::requestError(requestId, std::nullopt, cause, title(mode), typed));
    };
}

std::optional<std::string> PhoneSessionRequests::ownCable(const std::string& fingerprint) const {
    for (const auto& id : services_.cables.listed())
        if (services_.cables.present(id) && services_.cables.owner(id) == fingerprint) return id;
    return std::nullopt;
}

void PhoneSessionRequests::admitted(const Link& link, AndroidSessionMode mode, const Reply& reply) {
    const std::string w(tandril::wire(mode));
    const std::string& fp = link.fingerprint;
    const BridgeMode target = bridgeMode(mode);
    record("session-request", "control link asks " + w);
    const auto row = services_.devices.row(fp);
    const bool available = row && row->available;
    const bool sleeping = services_.host.hostSleeping() || services_.host.displaySleeping();
    const auto sessions = services_.sessions.running();
    const auto modeOn = [&](const std::string& route) -> std::optional<BridgeMode> {
        const auto found = sessions.find(route);
        if (found == sessions.end()) return std::nullopt;
        return found->second;
    };

    // A device that runs a mode (other than Remote Mac) is switched to the one it asks for.
    if (available && !sleeping) {
        std::optional<std::string> running;
        if (const auto network = modeOn(fp)) {
            if (*network != BridgeMode::remote) running = fp;
        } else if (const auto id = ownCable(fp)) {
            if (const auto cable = modeOn(cableRoute(*id)); cable && *cable != BridgeMode::remote)
                running = cableRoute(*id);
        }
        if (running) {
            record("session-request", ModeSwitcher::routeKind(*running) + " mode running; switch to " + w);
            services_.modes.activate(*running, target, "android", reply);
            return;
        }
    }
    const bool busy = modeOn(fp).has_value();
    const bool screen = !services_.screenAllowed || services_.screenAllowed(mode == AndroidSessionMode::externalDisplay);
    const auto refuse = [&](BridgeMode refused, SessionCause cause) {
        services_.modes.refuseStart(fp, refused, cause, reply);
    };
    if (const auto key = SessionRequestPolicy::refusalKey(mode, sleeping, available, busy, screen, true)) {
        record("session-request", "refused " + w + ": " + *key);
        refuse(target, SessionCause::fromRefusalKey(*key));
        return;
    }
    // Duzu cannot start while Remote Mac runs for another device.
    bool remoteElsewhere = false;
    for (const auto& [route, running] : sessions) {
        if (running != BridgeMode::remote) continue;
        if (route.starts_with("usb:")) {
            if (services_.cables.owner(route.substr(4)) != fp) remoteElsewhere = true;
        } else if (route != fp) {
            remoteElsewhere = true;
        }
    }
    if (mode == AndroidSessionMode::flow && remoteElsewhere) {
        record("session-request", "refused " + w + ": remote elsewhere");
        refuse(BridgeMode::flow, SessionCause::remoteElsewhere);
        return;
    }
    services_.modes.unpause(fp, "android");

    // The device's own free cable carries the mode, except Mirror asked over Wi-Fi.
    const auto candidate = ownCable(fp);
    const bool cableFree = candidate && !modeOn(cableRoute(*candidate)) &&
                           !services_.cables.status(*candidate).stopping;
    if (cableFree) {
        services_.modes.unpause(cableRoute(*candidate), "android");
        const bool useCable = mode == AndroidSessionMode::mirror ? link.overCable : true;
        if (useCable) {
            record("usb-request", "start " + w + " via control link");
            // The cable took the mode when its status names it.
            services_.modes.selectUSB(*candidate, target);
            if (services_.cables.status(*candidate).mode == target) {
                services_.modes.enableUSB(*candidate, true, reply);
            } else {
                reply(SessionCause::macHelperFailed);
            }
            return;
        }
    }
    const std::string reason = !candidate ? "no cable" : !cableFree ? "cable still stopping" : "Mirror goes over Wi-Fi";
    record("session-request", "start " + w + " over wifi (" + reason + ")");
    services_.modes.select(fp, target);
    services_.modes.enable(fp, true, reply);
    if (!services_.sessions.running().count(fp)) {
        record("session-request", "answered " + w + ": not started over wifi");
        reply(SessionCause::macHelperFailed);
    }
}

}  // namespace tandril
