// Starts over Wi-Fi: the start entry with its link probe, the admitted start with the session's
// state and exit handlers, Remote Mac, and the Duzu sound companion's area.
#include "app/display/ExternalDisplaySafetyPolicy.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "app/model/BridgeModel.h"
#include "app/orchestration/session-releases/SessionReleases.h"
#include "app/orchestration/wifi-flow-sound/WifiFlowSound.h"
#include "app/roster/AndroidWait.h"
#include "app/sessions/DeviceSession.h"
#include "platform/crypto/Uuid.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril {

namespace {

using Gate = ExternalDisplaySafetyPolicy;


SessionChannel sessionChannel(const BridgeModel::ChannelPtr& channel) {
    std::weak_ptr<ControlChannel> weak = channel;
    return SessionChannel{[weak](const nlohmann::json& message) {
                              if (auto held = weak.lock()) held->send(message);
                          },
                          [weak] {
                              auto held = weak.lock();
                              return !held || held->writeSnapshot().stopped;
                          }};
}


}  // namespace

// ---- Start entry ----

void BridgeModel::selectAdmitted(const std::string& id, BridgeMode mode) {
    if (sessions_.network[id]) return;
    update(id, [&](DeviceRow& row) { row.mode = mode; });
    defaults().set("device-mode." + id, rawValue(mode));
}

void BridgeModel::probeThenEnable(const std::string& id, bool androidRequested, const Reply& reply) {
    if (!androidRequested) {
        const auto held = channels_.current.find(id);
        if (held != channels_.current.end() && !sessions_.network[id] &&
            !link_.proof.fresh(id, held->second->id(), uptime())) {
            std::weak_ptr<BridgeModel> weak = weak_from_this();
            std::weak_ptr<ControlChannel> probed = held->second;
            Queue& main = environment_.main;
            held->second->probe(
                [weak, probed, id, androidRequested, reply, &main](bool alive) {
                    main.async([weak, probed, id, androidRequested, reply, alive] {
                        auto self = weak.lock();
                        if (!self) return;
                        if (alive) {
                            const auto channel = probed.lock();
                            const auto now = self->channels_.current.find(id);
                            if (!channel || now == self->channels_.current.end() || now->second->id() != channel->id())
                                return;
                            self->link_.proof.proved(id, channel->id(), self->uptime());
                            self->enableAdmitted(id, androidRequested, reply);
                            return;
                        }
                        self->record("link", "mode choice found the link dead; closed");
                        self->link_.probeFailed.insert(id);
                        const auto* row = findDeviceRow(self->status_.devices.get(), id);
                        const std::string phone = row ? row->displayName() : "your Android";
                        const BridgeMode mode = row ? row->mode : BridgeMode::flow;
                        self->update(id, [&](DeviceRow& r) { r.message = MacLinkDiagnosis::unreachable(phone); });
                        self->refuseStart(id, mode, SessionCause::linkNotAnswering, reply);
                    });
                },
                5, 3, uptime());
            return;
        }
    }
    enableAdmitted(id, androidRequested, reply);
}

void BridgeModel::enableAdmitted(const std::string& id, bool androidRequested, const Reply& reply) {
    if (sessions_.network[id]) {
        record("mode-switch", "not started route=wifi: previous session still stopping");
        update(id, [](DeviceRow& r) {
            r.message = "Waiting for the previous session to stop. If it does not clear, reopen Tandril.";
        });
        if (reply) reply(SessionCause::stillStarting);
        return;
    }
    const bool paused = modePaused(id);
    const auto* row = findDeviceRow(status_.devices.get(), id);
    const auto channel = channels_.current.find(id);
    if (!paused && row && row->available && channel != channels_.current.end()) {
        const BridgeMode mode = row->mode;
        if (mode == BridgeMode::remote) return;
        if (mode == BridgeMode::flow && remoteActive()) {
            refuseStart(id, BridgeMode::flow, SessionCause::remoteElsewhere, reply);
            return;
        }
        startSession(id, mode, channel->second, std::nullopt, std::nullopt, !androidRequested, reply);
        return;
    }
    record("mode-switch", std::string("not started route=wifi: ") + (paused ? "paused" : "device unreachable"));
    if (paused) {
        if (reply) reply(SessionCause::stoppedOnMac);
        return;
    }
    refuseStart(id, row ? row->mode : BridgeMode::flow, SessionCause::unreachable, reply);
}

void BridgeModel::startSession(const std::string& id, BridgeMode mode, const ChannelPtr& channel,
                               const std::optional<std::string>& requestId,
                               const std::optional<DeviceSessionOwner::Reservation>& reservation, bool explicitRoute,
                               const Reply& reply) {
    Gate::attempt(
        mode == BridgeMode::display, Gate::Operation::start,
        [&](const std::string&) {
            if (!reservation) refuseStart(id, mode, SessionCause::displayUnavailable, reply);
            else finishWifiHold(id, reservation->token, SessionEnd(SessionCause::displayUnavailable));
        },
        [&] { startSessionAdmitted(id, mode, channel, requestId, reservation, explicitRoute, reply); });
}

// ---- Admitted start ----

void BridgeModel::startSessionAdmitted(const std::string& route, BridgeMode mode, const ChannelPtr& channel,
                                       const std::optional<std::string>& requestId,
                                       const std::optional<DeviceSessionOwner::Reservation>& reservation,
                                       bool explicitRoute, const Reply& reply) {
    const auto refuse = [&](SessionCause cause) {
        if (!reservation) refuseStart(route, mode, cause, reply);
        else finishWifiHold(route, reservation->token, SessionEnd(cause));
    };
    if (lifecycle_.hostSleeping || modePaused(route) || (mode != BridgeMode::remote && displaySleeping())) {
        refuse(modePaused(route) ? SessionCause::stoppedOnMac : SessionCause::macAsleep);
        return;
    }
    if ((mode == BridgeMode::flow && remoteActive()) || (mode == BridgeMode::remote && pointerOwnerActive())) {
        refuse(SessionCause::remoteElsewhere);
        return;
    }

    DeviceSessionOwner::Reservation r;
    if (reservation && sessions_.owner.holds(*reservation) && reservation->route == route) {
        r = *reservation;
    } else {
        const auto answer = sessions_.owner.reserve(route, rawValue(mode), explicitRoute, std::nullopt);
        sessionOwnerChanged();
        if (const auto* reserved = std::get_if<DeviceSessionOwner::Reserved>(&answer)) {
            r = reserved->reservation;
            releases_->awaitAnswer(r.token, reply);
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
            const auto* row = findDeviceRow(status_.devices.get(), route);
            const std::string phone = row ? row->displayName() : "Android";
            std::weak_ptr<BridgeModel> weak = weak_from_this();
            const bool noAnswer = !answerReply;
            answerBusyDevice(answer, route, mode, !explicitRoute, answerReply,
                             [weak, route, mode, noAnswer, phone](SessionCause cause) {
                                 auto self = weak.lock();
                                 if (!self) return;
                                 if (self->hasDisplayEditor(route)) {
                                     const auto sentence = cause.macSentence(title(mode), phone);
                                     self->editDisplay(route, [&](DisplayModeEditor& e) { e.failed(sentence); });
                                 }
                                 if (noAnswer) self->refuseStart(route, mode, cause, nullptr);
                             });
            return;
        }
    }

    const auto* row = findDeviceRow(status_.devices.get(), route);
    std::optional<DisplayModeSelection> selection;
    if (const auto editor = orchestration_.displayModes->find(route); editor != orchestration_.displayModes->end())
        selection = editor->second.request;
    ModeSessionLauncher::Request request{mode, requestId,
                                         row ? std::optional<std::string>(row->displayName()) : std::nullopt, selection};
    auto session = orchestration_.launcher->make(request, sessionChannel(channel));
    ModeSession::Options options;
    if (mode == BridgeMode::flow) {
        options.flowComposition = flowFeatureSupported("flow-composition", route);
        options.flowClipboard = flowFeatureSupported("flow-clipboard", route);
        options.flowCopySelection = flowFeatureSupported("flow-copy-selection", route);
        options.flowSensitiveFields = flowFeatureSupported("flow-sensitive-fields", route);
        options.flowDeviceEdges = flowFeatureSupported("flow-device-edges", route);
        options.flowScrollPoints = flowFeatureSupported("flow-scroll-points", route);
        options.flowTypingContinues = flowFeatureSupported("flow-typing-continues", route);
    }
    if (!sessions_.network.insert(session, route, r, sessions_.owner)) {
        finishWifiHold(route, r.token, SessionEnd(SessionCause::stillStarting));
        return;
    }
    record("session", "start " + title(mode) + " route=wifi");
    options.peerReadsOutcomes = readsOutcomes(channel);
    session->configure(options);
    watchStart(session, r, false, readsOutcomes(channel));
    observeDisplayModes(session, route);
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    std::weak_ptr<ModeSession> weakSession = session;
    std::weak_ptr<ControlChannel> weakChannel = channel;
    session->onState = [weak, weakSession, weakChannel, route](const std::string& text, bool connected) {
        auto self = weak.lock();
        auto held = weakSession.lock();
        if (self && held) self->sessionStateChanged(route, held, weakChannel.lock(), text, connected);
    };
    session->onExit = [weak, weakSession, route, r] {
        auto self = weak.lock();
        auto held = weakSession.lock();
        if (self && held) self->sessionExited(route, held, r);
    };
    update(route, [](DeviceRow& row) {
        row.enabled = true;
        row.message = "Starting\u2026";
    });
    try {
        session->start();
    } catch (const std::exception& error) {
        if (requestId) channel->send({{"type", "remote-error"}, {"requestId", *requestId}, {"message", error.what()}});
        const auto cause = sessionCauseForStartError(error);
        session->end(cause);
        if (!session->retainsDisplayAdmission()) {
            session->shutdown();
            sessions_.network.removeValue(route);
            finishWifiHold(route, r.token, SessionEnd(cause));
        }
        if (hasDisplayEditor(route)) {
            const std::string sentence = error.what();
            editDisplay(route, [&](DisplayModeEditor& e) { e.failed(sentence); });
        }
        update(route, [](DeviceRow& row) {
            row.enabled = false;
            row.message = "Ready";
        });
    }
}

void BridgeModel::sessionStateChanged(const std::string& route, const std::shared_ptr<ModeSession>& session,
                                      const ChannelPtr& channel, const std::string& text, bool connected) {
    const auto current = sessions_.network[route];
    if (!current || current->get() != session.get() || lifecycle_.hostSleeping) return;
    if (session->mode() != BridgeMode::remote && displaySleeping()) return;
    if (connected && session->mode() == BridgeMode::flow && channel) startWifiFlowSound(route, channel, session->id());
    update(route, [&](DeviceRow& row) {
        AndroidWaitLine line(row.message, row.awaitingAndroid, row.awaitingCause);
        line.helper(text);
        row.message = line.message;
        row.connected = connected;
    });
}

void BridgeModel::sessionExited(const std::string& route, const std::shared_ptr<ModeSession>& session,
                                const DeviceSessionOwner::Reservation& reservation) {
    const auto current = sessions_.network[route];
    if (!current || current->get() != session.get()) return;
    const SessionEnd end = session->exitOutcome().value_or(session->failure().value_or(SessionEnd(SessionCause::unknown)));
    record("session", "exit " + title(session->mode()) + " route=wifi outcome=" + outcomeName(end) + " reason=" +
                          std::string(CompanionEnd::rawValue(session->endReason())));
    stopWifiFlowSound(route, std::nullopt);
    orchestration_.flowSoundNotice.modify([&](auto& notices) { notices.erase(route); });
    orchestration_.continuedNotice.modify([&](auto& notices) { notices.erase(route); });
    sessions_.network.removeValue(route);
    finishWifiHold(route, reservation.token, end);
    update(route, [&](DeviceRow& row) {
        row.enabled = false;
        row.connected = false;
        row.awaitingAndroid.reset();
        row.awaitingCause.reset();
        if (end.cause.isProblem()) row.message = "Ready";
    });
    finishModeChange(route, session->id(), session->endedOnRequest());
    if (hasDisplayEditor(route)) {
        bool restart = false;
        editDisplay(route, [&](DisplayModeEditor& e) {
            restart = e.ended(session->id(),
                              "The selected display mode could not connect. Review the settings and try again.");
        });
        if (restart) restartDisplayMode(route);
    }
}

bool BridgeModel::flowFeatureSupported(const std::string& feature, const std::optional<std::string>& peer) const {
    // Without a peer, or without the compatibility exchange to ask, no feature is offered.
    if (!peer || !orchestration_.featureSupported) return false;
    return orchestration_.featureSupported(feature, *peer);
}

// ---- Remote Mac ----

bool BridgeModel::screenRecordingAllowed(bool) const {
    return !orchestration_.screenCaptureAllowed || orchestration_.screenCaptureAllowed();
}

bool BridgeModel::accessibilityTrusted() const {
    return !orchestration_.accessibilityAllowed || orchestration_.accessibilityAllowed();
}

void BridgeModel::startRemote(const ChannelPtr& channel, const std::optional<std::string>& requestId) {
    if (lifecycle_.hostSleeping || !requestId || !Uuid::parse(*requestId)) {
        channel->close();
        return;
    }
    const std::string fp = channel->fingerprint();
    std::optional<std::string> sentence;
    if (!status_.remoteEnabled.get()) sentence = "Remote Mac is turned off on your Mac.";
    else if (sessions_.network[fp]) sentence = "This device is already in use. Turn off its current mode on the Mac first.";
    else if (pointerOwnerActive()) sentence = "Your Mac pointer is in use by another remote session or Duzu.";
    else if (!screenRecordingAllowed(false) || !accessibilityTrusted())
        sentence = "Allow Screen Recording and Accessibility for Tandril on your Mac first.";
    if (sentence) {
        channel->send({{"type", "remote-error"}, {"requestId", *requestId}, {"message", *sentence}});
        return;
    }
    update(fp, [](DeviceRow& row) { row.mode = BridgeMode::remote; });
    startSession(fp, BridgeMode::remote, channel, requestId, std::nullopt, true, nullptr);
}

void BridgeModel::setRemoteEnabled(bool enabled) {
    status_.remoteEnabled = enabled;
    defaults().set("remote-enabled", enabled);
    if (!enabled) {
        for (const auto& id : sessions_.network.keys()) {
            const auto session = sessions_.network[id];
            if (session && (*session)->mode() == BridgeMode::remote) disable(id);
        }
    }
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    environment_.main.async([weak] {
        if (auto self = weak.lock()) self->publishRemoteRoute();
    });
}

// ---- Duzu sound companion over Wi-Fi ----

std::unique_ptr<WifiFlowSound> BridgeModel::makeWifiFlowSound() {
    WifiFlowSound::Services services{environment_.main, orchestration_.flowSoundNotice};
    services.running = [this](const std::string& route) -> std::shared_ptr<ModeSession> {
        const auto running = sessions_.network[route];
        return running ? *running : nullptr;
    };
    services.offered = [this](const std::string& route) { return flowFeatureSupported("flow-sound", route); };
    services.make = [this](const std::string& route, const SessionChannel& channel) {
        const auto* row = findDeviceRow(status_.devices.get(), route);
        return orchestration_.launcher->make({BridgeMode::mirror, std::nullopt,
                                              row ? std::optional<std::string>(row->displayName()) : std::nullopt,
                                              std::nullopt},
                                             channel);
    };
    services.stopWaiting = [this](const std::string& route) {
        update(route, [](DeviceRow& row) { row.awaitingAndroid.reset(); });
    };
    services.record = [this](const std::string& category, const std::string& message) { record(category, message); };
    return std::make_unique<WifiFlowSound>(std::move(services));
}

void BridgeModel::startWifiFlowSound(const std::string& route, const ChannelPtr& channel, const std::string& flow) {
    wifiFlowSound_->start(route, {sessionChannel(channel), channel}, flow);
}

void BridgeModel::stopWifiFlowSound(const std::string& route, std::optional<CompanionEnd::Reason> androidReason) {
    wifiFlowSound_->stop(route, androidReason);
}

}  // namespace tandril
