// The mode sessions of the cabled devices: Android's requests over a cable, the start entry, the
// start on the cable route with its lanes and its own transport, and the finish.
#include "app/orchestration/cable-sessions/CableModeSessions.h"

#include <algorithm>

#include "app/facts/CableFacts.h"
#include "app/facts/CableRoutes.h"
#include "app/cable/CableSessionLanes.h"
#include "app/camera/area/CableModeCamera.h"
#include "app/display/ExternalDisplaySafetyPolicy.h"
#include "app/link/ChannelDirectory.h"
#include "app/orchestration/ScreenAccess.h"
#include "app/orchestration/SessionLedger.h"
#include "app/orchestration/mode-switch/ModeSwitchState.h"
#include "app/facts/DisplayEditors.h"
#include "app/orchestration/mode-pause/ModePauses.h"
#include "app/facts/ModeOperations.h"
#include "app/orchestration/session-releases/SessionReservations.h"
#include "app/sessions/CableLossPolicy.h"
#include "app/sessions/CompanionEnd.h"
#include "app/sessions/DeviceModeSession.h"
#include "app/sessions/SessionOutcome.h"
#include "app/usb/CableBaseLinkPolicy.h"
#include "app/facts/HostState.h"
#include "app/usb/USBRequestListenerPool.h"
#include "control-link/ControlChannel.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {

namespace {

using Gate = ExternalDisplaySafetyPolicy;

std::string routeOf(const std::string& id) { return "usb:" + id; }

// The device session's view of its cable: one stream run of the cable tool per arming, driven
// by the session's own transport controller. Main queue only.
class CableSessionTransport final : public SessionCable, public std::enable_shared_from_this<CableSessionTransport> {
public:
    static std::shared_ptr<CableSessionTransport> create(std::shared_ptr<CableTransportController> controller,
                                                         bool fullControl) {
        auto transport = std::shared_ptr<CableSessionTransport>(new CableSessionTransport(std::move(controller)));
        transport->fullControl_ = fullControl;
        std::weak_ptr<CableSessionTransport> weak = transport;
        auto& c = *transport->controller_;
        c.onChange = [weak](const std::string& text) {
            if (auto self = weak.lock(); self && self->onChange) self->onChange(text);
        };
        c.onProgress = [weak](CableTransportController::StartProgress step) {
            auto self = weak.lock();
            if (!self || !self->onProgress) return;
            Progress progress;
            switch (step.kind) {
                case CableTransportController::StartProgress::Kind::accessoryReady:
                    progress.kind = Progress::Kind::accessoryReady;
                    break;
                case CableTransportController::StartProgress::Kind::awaitingAccessory:
                    progress.kind = Progress::Kind::awaitingAccessory;
                    break;
                case CableTransportController::StartProgress::Kind::tunnelUp:
                    progress.kind = Progress::Kind::tunnelUp;
                    break;
            }
            progress.servesMirror = self->mode_ == rawValue(BridgeMode::mirror);
            self->onProgress(progress);
        };
        c.onFailure = [weak](const std::string& text) {
            if (auto self = weak.lock(); self && self->onFailure) self->onFailure(text);
        };
        return transport;
    }

    std::optional<SessionCause> failureCause() const override { return controller_->failureCause(); }

    void arm(int mode, int port, const std::array<std::uint8_t, 32>& secret,
             const std::optional<CableMuxControl>& mux) override {
        mode_ = mode;
        controller_->arm(mode, port, MacTransportPreference::cable, ByteView(secret.data(), secret.size()),
                         routeOf(mux, fullControl_));
    }
    void listenerReady() override { controller_->listenerReady(); }
    void authenticatedOverCable() override { controller_->authenticated(MacTransportPreference::cable); }
    void stop() override { controller_->stop(); }
    void finishAfterHelper(double within) override { controller_->finishAfterHelper(within); }
    void finishAfterHelperBlocking(double within) override { controller_->finishAfterHelperBlocking(within); }

    // The session's lanes in the form the tool's run takes.
    static std::optional<USBMuxControlRoute> routeOf(const std::optional<CableMuxControl>& mux, bool fullControl) {
        if (!mux) return std::nullopt;
        std::optional<USBMuxControlRoute> route;
        for (const auto& lane : mux->lanes)
            if (lane.name == "control")
                route = USBMuxControlRoute::make(static_cast<std::uint16_t>(lane.port),
                                                 ByteView(lane.token.data(), lane.token.size()));
        if (!route) return std::nullopt;
        for (const auto& lane : mux->lanes) {
            const auto port = static_cast<std::uint16_t>(lane.port);
            const ByteView token(lane.token.data(), lane.token.size());
            if (lane.name == "camera") route->addCamera(port, token);
            else if (lane.name == "sound") route->addSound(port, token);
            else if (lane.name == "mic") route->addMic(port, token);
        }
        route->fullControl = fullControl;
        return route;
    }

private:
    explicit CableSessionTransport(std::shared_ptr<CableTransportController> controller)
        : controller_(std::move(controller)) {}

    std::shared_ptr<CableTransportController> controller_;
    int mode_ = 0;
    bool fullControl_ = false;
};

// The lanes of a route as the device session holds them until its helper listens.
std::optional<CableMuxControl> muxOf(const std::optional<USBMuxControlRoute>& route) {
    if (!route) return std::nullopt;
    CableMuxControl mux;
    const auto add = [&](const char* name, std::uint16_t port, const crypto::SecretBytes& token) {
        if (port == 0 || token.size() != 32) return;
        CableMuxControl::Lane lane;
        lane.name = name;
        lane.port = port;
        std::copy(token.view().begin(), token.view().end(), lane.token.begin());
        mux.lanes.push_back(std::move(lane));
    };
    add("control", route->port, route->token);
    add("camera", route->cameraPort, route->cameraToken);
    add("sound", route->soundPort, route->soundToken);
    add("mic", route->micPort, route->micToken);
    return mux;
}

const char* requestKind(BridgeMode mode) {
    switch (mode) {
        case BridgeMode::mirror: return "mirror";
        case BridgeMode::display: return "external-display";
        default: return "flow";
    }
}

}  // namespace

CableModeSessions::CableModeSessions(Services services) : services_(std::move(services)) {}

void CableModeSessions::record(const std::string& category, const std::string& message) const {
    if (services_.record) services_.record(category, message);
}

void CableModeSessions::setPlatform(SessionPlatform platform) {
    requireMainQueue(services_.main);
    platform_ = std::move(platform);
}

const std::optional<SessionPlatform>& CableModeSessions::platform() const {
    requireMainQueue(services_.main);
    return platform_;
}

// ---- Admission ----

bool CableModeSessions::admitRequest(const std::optional<std::string>& tap, std::optional<int> sentTenths,
                                     const std::string& route) {
    requireMainQueue(services_.main);
    const auto admission = services_.owner.admitRequest(
        tap, sentTenths, DeviceSessionOwner::wallClockTenths(services_.wallNow()), services_.uptime());
    if (std::holds_alternative<DeviceSessionOwner::AnswerRequest>(admission)) return true;
    if (std::holds_alternative<DeviceSessionOwner::Duplicate>(admission)) {
        record("one-session", "dropped request route=" + route + ": this request was already answered");
        return false;
    }
    const int age = std::get<DeviceSessionOwner::Stale>(admission).ageTenths;
    record("one-session", "ignored stale request route=" + route + " age=" + std::to_string(age / 10) + "s");
    return false;
}

// ---- A request from the cable ----

void CableModeSessions::receiveRequest(const std::string& id, AndroidSessionMode mode,
                                       const std::optional<std::string>& tap) {
    requireMainQueue(services_.main);
    auto answer = reply(id, tap, mode);
    Gate::attempt(
        mode == AndroidSessionMode::externalDisplay, Gate::Operation::androidRequest,
        [&](const std::string&) {
            services_.modes.refuseStart(routeOf(id), bridgeMode(mode), SessionCause::displayUnavailable, answer);
        },
        [&] { receiveAdmitted(id, mode, answer); });
}

CableModeSessions::Reply CableModeSessions::reply(const std::string& id, const std::optional<std::string>& tap,
                                                  AndroidSessionMode mode) {
    // The answer goes over the owner's control link when it reads typed outcomes; the listen run
    // that carried the request cannot answer.
    std::weak_ptr<ControlChannel> answering = services_.answeringLink(id);
    std::weak_ptr<CableModeSessions> weak = weak_from_this();
    return [weak, answering, tap, mode](SessionCause cause) {
        auto self = weak.lock();
        if (!self) return;
        if (auto channel = answering.lock(); channel && tap && !channel->writeSnapshot().stopped) {
            self->record("usb-request", "answered over the link: " + std::string(cause.rawValue()));
            channel->send(SessionOutcomeWire::requestError(std::nullopt, tap, cause, std::string(title(mode)), true));
            return;
        }
        if (cause != SessionCause::alreadyOn) self->services_.owner.tapUnanswered(tap);
    };
}

void CableModeSessions::receiveAdmitted(const std::string& id, AndroidSessionMode mode, const Reply& reply) {
    requireMainQueue(services_.main);
    const std::string key = routeOf(id);
    const std::string w(tandril::wire(mode));
    const BridgeMode target = bridgeMode(mode);
    auto& defaults = services_.defaults;
    const bool trusted =
        defaults.boolValue("usb-started." + id).value_or(false) || defaults.string("cable-owner." + id).has_value();
    const auto devices = services_.cables.cables();
    const bool present =
        std::any_of(devices.begin(), devices.end(), [&](const CableCandidate& c) { return c.id == id && c.present; });
    const bool sleeping = asleep();
    const auto camera = services_.cables.cameraCable();
    const auto files = services_.cables.filesCable();
    const auto session = services_.sessions[id];

    if (session && (*session)->mode() != BridgeMode::remote && present && !sleeping && camera != id && files != id) {
        record("usb-request", "switch to " + w);
        services_.modes.activate(key, target, "android", reply);
        return;
    }
    if (present && !sleeping && services_.switches.otherRouteOwns(key)) {
        record("usb-request", "wifi session runs; " + w + " goes through the switch");
        services_.modes.activate(key, target, "android", reply);
        return;
    }
    const bool cameraHolds =
        services_.camera.holds(id) && !services_.camera.onWifi(id) && !services_.camera.laneCapable(id, target);
    const bool busy = session.has_value() || cameraHolds || files == id || services_.cables.status(id).stopping;
    const bool screen = services_.access.screenCapture(mode == AndroidSessionMode::externalDisplay);
    if (const auto refusal = SessionRequestPolicy::refusalKey(mode, sleeping, present, busy, screen, trusted)) {
        record("usb-request", "refused " + w + ": " + *refusal);
        SessionCause cause = SessionCause::fromRefusalKey(*refusal);
        if (*refusal == "busy" && files == id) cause = SessionCause::cableInUse;
        else if (*refusal == "busy" && cameraHolds) cause = SessionCause::cameraNeedsWiFi;
        services_.modes.refuseStart(key, target, cause, reply);
        return;
    }
    record("usb-request", "start " + w);
    services_.modes.unpause(key, "android");
    services_.modes.selectUSB(id, target);
    if (services_.cables.status(id).mode == target) {
        services_.modes.enableUSB(id, true, reply);
        return;
    }
    record("usb-request", "mode not selected");
    if (reply) reply(SessionCause::macHelperFailed);
}

// ---- The start entry of a cabled device ----

void CableModeSessions::enable(const std::string& id, bool fromAndroid, const Reply& reply) {
    requireMainQueue(services_.main);
    const auto note = [this, fromAndroid](const std::string& text) {
        if (fromAndroid) record("usb-request", text);
    };
    const std::string key = routeOf(id);
    const BridgeMode mode = services_.cables.status(id).mode;
    const bool sleeping = asleep();
    if (!sleeping && !services_.pauses.paused(key)) {
        if (services_.sessions[id]) {
            note("not started: session exists");
            if (reply) reply(SessionCause::stillStarting);
            return;
        }
        if (!fromAndroid) services_.defaults.set("usb-started." + id, true);
        std::weak_ptr<CableModeSessions> weak = weak_from_this();
        freeCable(id, [weak, id, fromAndroid, reply] {
            auto self = weak.lock();
            if (!self) return;
            if (fromAndroid) self->record("usb-request", "cable free");
            self->start(id, fromAndroid, reply);
        });
        return;
    }
    note("not started: mac asleep or mode paused");
    if (sleeping) services_.modes.refuseStart(key, mode, SessionCause::macAsleep, reply);
    else if (reply) reply(SessionCause::stoppedOnMac);
}

void CableModeSessions::freeCable(const std::optional<std::string>& id, std::function<void()> then) {
    requireMainQueue(services_.main);
    auto* listeners = services_.cables.listeners();
    if (!listeners) {
        then();
        return;
    }
    listeners->free(id, std::move(then));
}

// ---- The start on the cable route ----

void CableModeSessions::start(const std::string& id, bool fromAndroid, const Reply& reply) {
    requireMainQueue(services_.main);
    const BridgeMode mode = services_.cables.status(id).mode;
    Gate::attempt(
        mode == BridgeMode::display, Gate::Operation::start,
        [&](const std::string&) {
            services_.modes.refuseStart(routeOf(id), mode, SessionCause::displayUnavailable, reply);
        },
        [&] { startAdmitted(id, fromAndroid, reply); });
}

void CableModeSessions::startAdmitted(const std::string& id, bool fromAndroid, const Reply& reply) {
    const std::string key = routeOf(id);
    const BridgeMode mode = services_.cables.status(id).mode;
    const auto note = [this, fromAndroid](const std::string& text) {
        if (fromAndroid) record("usb-request", text);
    };
    const auto answer = [&reply](SessionCause cause) {
        if (reply) reply(cause);
    };

    if (asleep() || services_.pauses.paused(key)) {
        note("not started: mac asleep or mode paused");
        if (asleep()) services_.modes.refuseStart(key, mode, SessionCause::macAsleep, reply);
        else answer(SessionCause::stoppedOnMac);
        return;
    }
    if (services_.sessions[id]) {
        note("not started: session exists");
        answer(SessionCause::stillStarting);
        return;
    }
    if (services_.cables.filesCable() == id) {
        note("not started: files owns cable");
        services_.modes.refuseStart(key, mode, SessionCause::cableInUse, reply);
        return;
    }
    // The camera's own run holds the cable: it moves to the session's lane or to the network and
    // the start runs again once the cable is free, or the start is refused.
    if (services_.camera.holds(id)) {
        std::weak_ptr<CableModeSessions> weak = weak_from_this();
        const bool moved =
            services_.camera.makeRoom(id, services_.camera.laneCapable(id, mode), [weak, id, fromAndroid, reply] {
                if (auto self = weak.lock()) self->startAdmitted(id, fromAndroid, reply);
            });
        if (!moved) {
            note("not started: camera owns the cable and the device has no wi-fi camera link");
            services_.modes.refuseStart(key, mode, SessionCause::cameraNeedsWiFi, reply);
        }
        return;
    }
    record("usb", "start " + std::to_string(rawValue(mode)) + " source=" + (fromAndroid ? "android" : "mac"));
    if (mode == BridgeMode::flow && remoteActive()) {
        note("not started: remote mac active");
        services_.modes.refuseStart(key, mode, SessionCause::remoteElsewhere, reply);
        return;
    }

    std::vector<std::string> candidates;
    for (const auto& device : services_.cables.cables())
        if (device.present) candidates.push_back(device.id);
    const auto reserved = services_.reservations.reserve(key, mode, !fromAndroid, candidates);
    const auto* granted = std::get_if<DeviceSessionOwner::Reserved>(&reserved);
    if (!granted) {
        note("not started: device busy or refused");
        std::weak_ptr<CableModeSessions> weak = weak_from_this();
        const bool macAsked = reply == nullptr;
        const auto refused = [weak, key, id, mode, macAsked](SessionCause cause) {
            auto self = weak.lock();
            if (!self) return;
            auto& services = self->services_;
            services.displays.failed(key, cause.macSentence(title(mode), services.facts.name(id)));
            if (macAsked) services.modes.refuseStart(key, mode, cause, nullptr);
        };
        services_.modes.answerBusyDevice(reserved, key, mode, fromAndroid, reply, refused);
        return;
    }
    const auto reservation = granted->reservation;
    const std::string token = reservation.token;
    const std::string label = services_.facts.name(id);
    note(std::string("session cable ") + requestKind(mode));

    // The features the cable can use, and its lanes.
    const auto features = services_.features.features(id);
    if (features.source == CableFlowFeatures::Source::owner && services_.facts.owner(id)) {
        CableFlowFeatures::remember(features.features, id, false, services_.defaults);
    } else if (mode == BridgeMode::flow) {
        record("flow", "cable features source=" + std::string(rawValue(features.source)) +
                           " count=" + std::to_string(features.features.size()));
    }
    const bool soundWanted = mode == BridgeMode::flow && features.has(AppCompatibility::Feature::soundLane);
    const bool wifiLinked = features.owner && services_.channels.wifiLinked(*features.owner);
    const bool full = CableBaseLinkPolicy::modeLaneIsFull(features.has(AppCompatibility::Feature::cableBaseLink), wifiLinked);
    std::optional<USBMuxControlRoute> route;
    if (mode != BridgeMode::flow || soundWanted) {
        route = services_.lanes.prepareControl(id, token, full);
        if (route) {
            if (mode == BridgeMode::flow) {
                if (services_.lanes.openSoundLane(id, *route)) {
                    services_.lanes.openCameraLane(id, *route);
                } else {
                    route->wipe();
                    route.reset();
                    services_.lanes.stopControl(id);
                }
            } else {
                services_.lanes.openCameraLane(id, *route);
            }
            if (route && features.has(AppCompatibility::Feature::micLane)) services_.lanes.openMicLane(id, *route);
        }
    }

    if (!platform_) {
        // No helpers to run: the start fails as a helper launch would.
        if (route) route->wipe();
        note("not started: session start failed");
        services_.reservations.release(token, SessionEnd(SessionCause::macHelperFailed), std::nullopt);
        answer(SessionCause::macHelperFailed);
        return;
    }
    auto controller = services_.lanes.makeTransport(id);
    auto mux = muxOf(route);
    const bool fullControl = route && route->fullControl;
    if (route) route->wipe();
    const std::optional<DisplayModeSelection> selection = services_.displays.selection(key);
    auto device = DeviceSession::createOverCable(mode, CableSessionTransport::create(controller, fullControl),
                                                 std::move(mux), label, selection, *platform_, services_.main);
    auto session = std::make_shared<DeviceModeSession>(device);
    const bool flow = mode == BridgeMode::flow;
    const auto has = [&](AppCompatibility::Feature f) { return flow && features.has(f); };
    ModeSession::Options options;
    options.flowComposition = has(AppCompatibility::Feature::flowComposition);
    options.flowClipboard = has(AppCompatibility::Feature::flowClipboard);
    options.flowCopySelection = has(AppCompatibility::Feature::flowCopySelection);
    options.flowSensitiveFields = has(AppCompatibility::Feature::flowSensitiveFields);
    options.flowDeviceEdges = has(AppCompatibility::Feature::flowDeviceEdges);
    options.flowScrollPoints = has(AppCompatibility::Feature::flowScrollPoints);
    options.flowTypingContinues = has(AppCompatibility::Feature::flowTypingContinues);
    session->configure(options);

    if (!services_.sessions.insert(session, id, reservation, services_.owner)) {
        services_.reservations.release(token, SessionEnd(SessionCause::stillStarting), std::nullopt);
        answer(SessionCause::stillStarting);
        note("not started: reservation lost");
        return;
    }
    services_.reservations.awaitAnswer(token, reply);
    services_.features.inUse(id, features.features);
    if (flow) services_.features.watchPointer();
    bool accessory = false;
    for (const auto& candidate : services_.cables.cables())
        if (candidate.id == id) accessory = candidate.accessory;
    device->accessoryPromptPossible = !accessory;
    services_.reservations.watch(session, reservation, true, false);
    services_.displays.observe(session, key);
    services_.cables.update(id, [&](auto& status) {
        status.error.reset();
        status.enabled = true;
        status.stopping = false;
        status.connected = false;
        status.message = "Starting " + title(mode) + "\u2026";
    });

    std::weak_ptr<CableModeSessions> weak = weak_from_this();
    std::weak_ptr<ModeSession> weakSession = session;
    session->onState = [weak, weakSession, id, key, label](const std::string& text, bool connected) {
        auto self = weak.lock();
        auto held = weakSession.lock();
        if (!self || !held) return;
        auto& services = self->services_;
        const auto current = services.sessions[id];
        if (!current || *current != held || self->asleep()) return;
        const bool stopping = held->stopRequested();
        services.cables.update(id, [&](auto& status) {
            status.message = text;
            status.connected = connected;
            if (stopping) status.stopping = true;
        });
        // A connected cable Duzu without a sound lane gets the notice once.
        if (connected && held->mode() == BridgeMode::flow && !services.lanes.soundLaneOpen(id) &&
            !services.soundNotices->contains(key)) {
            const auto notice = CompanionEnd::cableFlowSoundNotice(label, self->wifiRoute(id).has_value());
            services.soundNotices.modify([&](auto& notices) { notices[key] = notice; });
        }
    };
    session->onExit = [weak, weakSession, id, token] {
        auto self = weak.lock();
        auto held = weakSession.lock();
        if (!self || !held) return;
        const auto current = self->services_.sessions[id];
        if (current && *current == held) self->finish(id, token, std::nullopt);
    };
    try {
        session->start();
    } catch (const std::exception& error) {
        note("not started: session start failed");
        session->end(sessionCauseForStartError(error), std::nullopt);
        if (!device->hasLiveProcess() && !session->retainsDisplayAdmission()) finish(id, token, std::nullopt);
    }
}

std::optional<std::string> CableModeSessions::wifiRoute(const std::string& id) const {
    const std::string deviceKey = services_.ledger.device(routeOf(id));
    if (deviceKey.starts_with("usb:")) return std::nullopt;
    for (const auto& key : services_.channels.connected()) {  // ascending order
        if (key.starts_with("usb:") || !services_.channels.wifiLinked(key)) continue;
        if (services_.ledger.device(key) == deviceKey) return key;
    }
    return std::nullopt;
}

bool CableModeSessions::asleep() const { return services_.host.hostSleeping() || services_.host.displaySleeping(); }

bool CableModeSessions::listed(const std::string& id) const {
    for (const auto& device : services_.cables.cables())
        if (device.id == id && device.present) return true;
    return false;
}

bool CableModeSessions::remoteActive() const {
    for (const auto& [route, mode] : services_.ledger.running())
        if (mode == BridgeMode::remote) return true;
    return false;
}

// ---- The finish on the cable route ----

void CableModeSessions::finish(const std::string& id, const std::string& token,
                               const std::optional<CheckedPresence>& checked) {
    requireMainQueue(services_.main);
    if (services_.sessions.token(id) != token) return;  // a stale or repeated finish
    const auto held = services_.sessions[id];
    const std::shared_ptr<ModeSession> session = held ? *held : nullptr;
    const std::string key = routeOf(id);
    const bool requestedStop = session && session->endedOnRequest();
    SessionEnd end = SessionEnd(SessionCause::unknown);
    if (session && session->exitOutcome()) end = *session->exitOutcome();
    else if (session && session->failure()) end = *session->failure();
    const std::optional<std::string> wifi = checked ? checked->wifi : wifiRoute(id);

    services_.lanes.stopSound(id);
    services_.soundNotices.modify([&](auto& notices) { notices.erase(key); });
    services_.lanes.stopControl(id);

    if (!checked && CableLossPolicy::awaitsPresence(end, requestedStop, listed(id))) {
        if (session) probeAhead(key, session->mode(), wifi);
        std::weak_ptr<CableModeSessions> weak = weak_from_this();
        services_.cables.awaitGone(id, [weak, id, token, wifi] {
            if (auto self = weak.lock()) self->finish(id, token, CheckedPresence{wifi});
        });
        return;
    }

    const auto status = services_.cables.status(id);
    const std::string sessionID = session ? session->id() : "";
    end = CableLossPolicy::classify(end, requestedStop, listed(id));
    bool displayRestart = false;
    displayRestart = services_.displays.ended(
        key, sessionID, "The selected display mode could not connect. Review the settings and try again.");
    const BridgeMode mode = session ? session->mode() : status.mode;
    std::weak_ptr<CableModeSessions> weak = weak_from_this();
    const bool taken = services_.switches.cableLost(key, rawValue(mode), end.cause, requestedStop, wifi,
                                           [weak, token, end](SessionCause cause) {
                                               auto self = weak.lock();
                                               if (!self) return;
                                               const SessionEnd ended = cause == end.cause ? end : SessionEnd(cause);
                                               self->services_.reservations.release(token, ended, std::nullopt);
                                           });
    services_.mergeStopEnded(token);
    if (session)
        record("session", "exit " + title(session->mode()) + " route=usb outcome=" + outcomeName(end) +
                              " reason=" + std::string(rawValue(session->endReason())));
    services_.soundNotices.modify([&](auto& notices) { notices.erase(key); });
    services_.sessions.removeValue(id);
    services_.features.forgotten(id);

    const bool upgrading = services_.features.upgradeEnded(id);
    const bool upgradeRestart = upgrading && end.cause == SessionCause::stoppedOnMac && !taken;
    if (upgradeRestart) services_.features.upgradeRestarting(services_.ledger.device(key), mode);
    const bool nextSessionStarting = displayRestart || upgradeRestart || services_.switches.pending(key);
    services_.camera.laneEnded(id, nextSessionStarting);
    services_.lanes.micLaneEnded(id);
    services_.lanes.soundLaneEnded(id);

    const bool paused = services_.pauses.paused(key);
    const std::string again = "Ready \u00b7 open " + title(status.mode) + " to reconnect";
    services_.cables.update(id, [&](auto& row) {
        row.error.reset();
        row.message = paused ? std::string("Paused") : again;
        row.enabled = false;
        row.stopping = false;
        row.connected = false;
    });
    if (displayRestart) {
        services_.displays.restart(key);
    } else {
        services_.cables.forgetDecline(id);
        if (auto* listeners = services_.cables.listeners()) listeners->cableReleased(id);
    }
    if (!taken) services_.modes.exited(key, sessionID, requestedStop);
    if (upgradeRestart)
        freeCable(id, [weak, id] {
            if (auto self = weak.lock()) self->start(id, false, nullptr);
        });
    services_.camera.handBack(id);
}

void CableModeSessions::probeAhead(const std::string& key, BridgeMode mode, const std::optional<std::string>& wifi) {
    if (!wifi) return;
    const bool available = services_.switches.available(*wifi);
    const auto plan = CableLossPolicy::plan(SessionCause::cableUnplugged, false, services_.switches.pending(key),
                                            rawValue(mode), wifi, available, false);
    if (std::holds_alternative<CableLossPolicy::Probe>(plan)) services_.probeLink(*wifi);
}

}  // namespace tandril
