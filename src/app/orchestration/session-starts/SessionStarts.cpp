// The starts of a mode session over Wi-Fi: the start entry with its link probe, the admitted start
// with the session's state and exit, Remote Mac with its switch.
#include "app/orchestration/session-starts/SessionStarts.h"

#include <nlohmann/json.hpp>

#include "app/orchestration/mode-switch/DeviceRows.h"
#include "app/display/ExternalDisplaySafetyPolicy.h"
#include "app/link/ChannelDirectory.h"
#include "app/link/LinkProofs.h"
#include "app/orchestration/ScreenAccess.h"
#include "app/orchestration/wifi-flow-sound/NetworkFlowSound.h"
#include "app/orchestration/SessionLedger.h"
#include "app/facts/DisplayEditors.h"
#include "app/orchestration/mode-pause/ModePauses.h"
#include "app/facts/ModeOperations.h"
#include "app/orchestration/session-releases/SessionReservations.h"
#include "app/orchestration/session-starts/PeerFeatures.h"
#include "app/sessions/SessionOutcome.h"
#include "app/facts/HostState.h"
#include "control-link/ControlChannel.h"
#include "platform/crypto/Uuid.h"
#include "platform/defaults/SettingSaves.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueueCheck.h"
#include "reachability/MacLinkDiagnosis.h"

namespace tandril {

namespace {

using Gate = ExternalDisplaySafetyPolicy;
using RowChange = SessionStarts::RowChange;

RowChange withMode(BridgeMode mode) {
    RowChange change;
    change.mode = mode;
    return change;
}

RowChange withMessage(std::string message) {
    RowChange change;
    change.message = std::move(message);
    return change;
}

RowChange enabledWith(bool enabled, std::string message) {
    RowChange change;
    change.enabled = enabled;
    change.message = std::move(message);
    return change;
}

}  // namespace

SessionStarts::SessionStarts(Services services) : services_(std::move(services)) {}

SessionChannel SessionStarts::sessionChannel(const ChannelPtr& channel) {
    std::weak_ptr<ControlChannel> weak = channel;
    return SessionChannel{[weak](const nlohmann::json& message) {
                              if (auto held = weak.lock()) held->send(message);
                          },
                          [weak] {
                              auto held = weak.lock();
                              return !held || held->writeSnapshot().stopped;
                          },
                          channel ? channel->peerHost() : std::nullopt};
}

void SessionStarts::record(const std::string& category, const std::string& message) const {
    if (services_.record) services_.record(category, message);
}

void SessionStarts::change(const std::string& route, const RowChange& change) {
    if (services_.change) services_.change(route, change);
}

std::optional<SessionStarts::Row> SessionStarts::rowOf(const std::string& route) const {
    const auto shown = services_.rows.row(route);
    if (!shown) return std::nullopt;
    return Row{shown->name, shown->mode, shown->available};
}

bool SessionStarts::remoteActive() const {
    for (const auto& [route, mode] : services_.ledger.running())
        if (mode == BridgeMode::remote) return true;
    return false;
}

bool SessionStarts::pointerOwned() const {
    for (const auto& [route, mode] : services_.ledger.running())
        if (mode == BridgeMode::flow || mode == BridgeMode::remote) return true;
    return false;
}

void SessionStarts::refuse(const std::string& route, BridgeMode mode, SessionCause cause, const Reply& reply) {
    services_.modes.refuseStart(route, mode, cause, reply);
}

// ---- Start entry ----

void SessionStarts::selectAdmitted(const std::string& route, BridgeMode mode) {
    requireMainQueue(services_.main);
    if (services_.sessions[route]) return;
    change(route, withMode(mode));
    services_.defaults.set("device-mode." + route, rawValue(mode));
}

void SessionStarts::probeThenEnable(const std::string& route, bool androidRequested, const Reply& reply) {
    requireMainQueue(services_.main);
    if (!androidRequested) {
        const auto held = services_.channels.current(route);
        if (held && !services_.sessions[route] && !services_.links.fresh(route, held->id())) {
            std::weak_ptr<SessionStarts> weak = weak_from_this();
            std::weak_ptr<ControlChannel> probed = held;
            Queue& main = services_.main;
            probing_.insert(route);
            held->probe(
                [weak, probed, route, androidRequested, reply, &main](bool alive) {
                    main.async([weak, probed, route, androidRequested, reply, alive] {
                        auto self = weak.lock();
                        if (!self) return;
                        self->probing_.erase(route);
                        const Services& services = self->services_;
                        if (alive) {
                            const auto channel = probed.lock();
                            const auto now = services.channels.current(route);
                            if (!channel || !now || now->id() != channel->id()) return;
                            services.links.proved(route, channel->id());
                            self->enableAdmitted(route, androidRequested, reply);
                            return;
                        }
                        self->record("link", "mode choice found the link dead; closed");
                        services.links.dead(route);
                        const auto row = self->rowOf(route);
                        const std::string phone = row ? row->name : "your Android";
                        const BridgeMode mode = row ? row->mode : BridgeMode::flow;
                        self->change(route, withMessage(MacLinkDiagnosis::unreachable(phone)));
                        self->refuse(route, mode, SessionCause::linkNotAnswering, reply);
                    });
                },
                5, 3, services_.uptime());
            return;
        }
    }
    enableAdmitted(route, androidRequested, reply);
}

void SessionStarts::enableAdmitted(const std::string& route, bool androidRequested, const Reply& reply) {
    requireMainQueue(services_.main);
    if (services_.sessions[route]) {
        record("mode-switch", "not started route=wifi: previous session still stopping");
        change(route, withMessage("Waiting for the previous session to stop. If it does not clear, reopen Tandril."));
        if (reply) reply(SessionCause::stillStarting);
        return;
    }
    const bool paused = services_.pauses.paused(route);
    const auto row = rowOf(route);
    const auto channel = services_.channels.current(route);
    if (!paused && row && row->available && channel) {
        const BridgeMode mode = row->mode;
        if (mode == BridgeMode::remote) return;
        if (mode == BridgeMode::flow && remoteActive()) {
            refuse(route, BridgeMode::flow, SessionCause::remoteElsewhere, reply);
            return;
        }
        startSession(route, mode, channel, std::nullopt, std::nullopt, !androidRequested, reply);
        return;
    }
    record("mode-switch", std::string("not started route=wifi: ") + (paused ? "paused" : "device unreachable"));
    if (paused) {
        if (reply) reply(SessionCause::stoppedOnMac);
        return;
    }
    refuse(route, row ? row->mode : BridgeMode::flow, SessionCause::unreachable, reply);
}

void SessionStarts::startSession(const std::string& route, BridgeMode mode, const ChannelPtr& channel,
                                 const std::optional<std::string>& requestId,
                                 const std::optional<Reservation>& reservation, bool explicitRoute,
                                 const Reply& reply) {
    requireMainQueue(services_.main);
    Gate::attempt(
        mode == BridgeMode::display, Gate::Operation::start,
        [&](const std::string&) {
            if (!reservation) refuse(route, mode, SessionCause::displayUnavailable, reply);
            else services_.release(route, reservation->token, SessionEnd(SessionCause::displayUnavailable));
        },
        [&] { startAdmitted(route, mode, channel, requestId, reservation, explicitRoute, reply); });
}

// ---- Admitted start ----

void SessionStarts::startAdmitted(const std::string& route, BridgeMode mode, const ChannelPtr& channel,
                                  const std::optional<std::string>& requestId,
                                  const std::optional<Reservation>& reservation, bool explicitRoute,
                                  const Reply& reply) {
    const auto refuseHere = [&](SessionCause cause) {
        if (!reservation) refuse(route, mode, cause, reply);
        else services_.release(route, reservation->token, SessionEnd(cause));
    };
    if (services_.host.hostSleeping() || services_.pauses.paused(route) ||
        (mode != BridgeMode::remote && services_.host.displaySleeping())) {
        refuseHere(services_.pauses.paused(route) ? SessionCause::stoppedOnMac : SessionCause::macAsleep);
        return;
    }
    if ((mode == BridgeMode::flow && remoteActive()) ||
        (mode == BridgeMode::remote && pointerOwned())) {
        refuseHere(SessionCause::remoteElsewhere);
        return;
    }

    Reservation r;
    if (reservation && services_.owner.holds(*reservation) && reservation->route == route) {
        r = *reservation;
    } else {
        const auto answer = services_.owner.reserve(route, rawValue(mode), explicitRoute, std::nullopt);
        services_.reservations.changed();
        if (const auto* reserved = std::get_if<DeviceSessionOwner::Reserved>(&answer)) {
            r = reserved->reservation;
            services_.reservations.awaitAnswer(r.token, reply);
        } else {
            Reply answerReply = reply;
            if (requestId) {
                std::weak_ptr<ControlChannel> weak = channel;
                const std::string q = *requestId;
                answerReply = [weak, q, mode](SessionCause cause) {
                    if (auto held = weak.lock())
                        held->send({{"type", "remote-error"}, {"requestId", q},
                                    {"message", cause.legacyAndroidMessage(title(mode))}});
                };
            }
            const auto row = rowOf(route);
            const std::string phone = row ? row->name : "Android";
            std::weak_ptr<SessionStarts> weak = weak_from_this();
            const bool noAnswer = !answerReply;
            services_.modes.answerBusyDevice(answer, route, mode, !explicitRoute, answerReply,
                                 [weak, route, mode, noAnswer, phone](SessionCause cause) {
                                     auto self = weak.lock();
                                     if (!self) return;
                                     self->services_.displays.failed(route, cause.macSentence(title(mode), phone));
                                     if (noAnswer) self->refuse(route, mode, cause, nullptr);
                                 });
            return;
        }
    }

    const auto row = rowOf(route);
    ModeSessionLauncher::Request request{mode, requestId, row ? std::optional<std::string>(row->name) : std::nullopt,
                                         services_.displays.selection(route)};
    auto session = services_.make(request, sessionChannel(channel));
    ModeSession::Options options;
    if (mode == BridgeMode::flow) {
        const auto offered = [&](const std::string& feature) { return services_.features.supported(feature, route); };
        options.flowComposition = offered("flow-composition");
        options.flowClipboard = offered("flow-clipboard");
        options.flowCopySelection = offered("flow-copy-selection");
        options.flowSensitiveFields = offered("flow-sensitive-fields");
        options.flowDeviceEdges = offered("flow-device-edges");
        options.flowScrollPoints = offered("flow-scroll-points");
        options.flowTypingContinues = offered("flow-typing-continues");
    }
    if (!services_.sessions.insert(session, route, r, services_.owner)) {
        services_.release(route, r.token, SessionEnd(SessionCause::stillStarting));
        return;
    }
    record("session", "start " + title(mode) + " route=wifi");
    options.peerReadsOutcomes = services_.links.readsOutcomes(channel);
    session->configure(options);
    services_.reservations.watch(session, r, false, services_.links.readsOutcomes(channel));
    services_.displays.observe(session, route);
    std::weak_ptr<SessionStarts> weak = weak_from_this();
    std::weak_ptr<ModeSession> weakSession = session;
    std::weak_ptr<ControlChannel> weakChannel = channel;
    session->onState = [weak, weakSession, weakChannel, route](const std::string& text, bool connected) {
        auto self = weak.lock();
        auto held = weakSession.lock();
        if (self && held) self->stateChanged(route, held, weakChannel.lock(), text, connected);
    };
    session->onExit = [weak, weakSession, route, r] {
        auto self = weak.lock();
        auto held = weakSession.lock();
        if (self && held) self->exited(route, held, r);
    };
    change(route, enabledWith(true, "Starting\u2026"));
    try {
        session->start();
    } catch (const std::exception& error) {
        if (requestId) channel->send({{"type", "remote-error"}, {"requestId", *requestId}, {"message", error.what()}});
        const auto cause = sessionCauseForStartError(error);
        session->end(cause);
        if (!session->retainsDisplayAdmission()) {
            session->shutdown();
            services_.sessions.removeValue(route);
            services_.release(route, r.token, SessionEnd(cause));
        }
        services_.displays.failed(route, error.what());
        change(route, enabledWith(false, "Ready"));
    }
}

void SessionStarts::stateChanged(const std::string& route, const std::shared_ptr<ModeSession>& session,
                                 const ChannelPtr& channel, const std::string& text, bool connected) {
    const auto current = services_.sessions[route];
    if (!current || current->get() != session.get() || services_.host.hostSleeping()) return;
    if (session->mode() != BridgeMode::remote && services_.host.displaySleeping()) return;
    if (connected && session->mode() == BridgeMode::flow && channel)
        services_.sound.start(route, {sessionChannel(channel), channel}, session->id());
    RowChange line;
    line.connected = connected;
    line.sessionText = text;
    change(route, line);
}

void SessionStarts::exited(const std::string& route, const std::shared_ptr<ModeSession>& session,
                           const Reservation& reservation) {
    const auto current = services_.sessions[route];
    if (!current || current->get() != session.get()) return;
    const SessionEnd end = session->exitOutcome().value_or(session->failure().value_or(SessionEnd(SessionCause::unknown)));
    record("session", "exit " + title(session->mode()) + " route=wifi outcome=" + outcomeName(end) +
                          " reason=" + std::string(CompanionEnd::rawValue(session->endReason())));
    services_.sound.stopSound(route);
    services_.sound.clearNotice(route);
    if (services_.sessionGone) services_.sessionGone(route);
    services_.sessions.removeValue(route);
    services_.release(route, reservation.token, end);
    RowChange ended;
    ended.enabled = false;
    ended.connected = false;
    ended.stopWaiting = true;
    if (end.cause.isProblem()) ended.message = "Ready";
    change(route, ended);
    services_.modes.exited(route, session->id(), session->endedOnRequest());
    if (services_.displays.ended(route, session->id(),
                                 "The selected display mode could not connect. Review the settings and try again."))
        services_.displays.restart(route);
}

// ---- Remote Mac ----

void SessionStarts::startRemote(const ChannelPtr& channel, const std::optional<std::string>& requestId) {
    requireMainQueue(services_.main);
    if (services_.host.hostSleeping() || !requestId || !Uuid::parse(*requestId)) {
        channel->close();
        return;
    }
    const std::string fp = channel->fingerprint();
    std::optional<std::string> sentence;
    if (!services_.remoteEnabled.get()) sentence = "Remote Mac is turned off on your Mac.";
    else if (auto missing = services_.remoteMissing()) sentence = std::move(missing);
    else if (services_.sessions[fp]) sentence = "This device is already in use. Turn off its current mode on the Mac first.";
    else if (pointerOwned()) sentence = "Your Mac pointer is in use by another remote session or Duzu.";
    else if (services_.screenLocked()) sentence = "The Mac is locked. Unlock it before connecting again.";
    else if (!services_.access.screenCapture(false) || !services_.access.inputControl())
        sentence = "Allow Screen Recording and Accessibility for Tandril on your Mac first.";
    if (sentence) {
        channel->send({{"type", "remote-error"}, {"requestId", *requestId}, {"message", *sentence}});
        return;
    }
    change(fp, withMode(BridgeMode::remote));
    startSession(fp, BridgeMode::remote, channel, requestId, std::nullopt, true, nullptr);
}

void SessionStarts::setRemoteEnabled(bool enabled) {
    requireMainQueue(services_.main);
    // A switch the disk refused stays as it is stored, and the sessions it would end go on.
    if (!SettingSaves::stored(services_.defaults.set("remote-enabled", enabled), "Remote Mac")) {
        services_.remoteEnabled = services_.defaults.boolValue("remote-enabled").value_or(false);
        return;
    }
    services_.remoteEnabled = enabled;
    if (!enabled) {
        for (const auto& id : services_.sessions.keys()) {
            const auto session = services_.sessions[id];
            if (session && (*session)->mode() == BridgeMode::remote)
                services_.modes.disable(id, SessionCause::stoppedOnMac);
        }
    }
    std::weak_ptr<SessionStarts> weak = weak_from_this();
    services_.main.async([weak] {
        if (auto self = weak.lock()) self->services_.publishRemoteRoute();
    });
}

}  // namespace tandril
