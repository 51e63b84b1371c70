// The start of a mode session on the cable route: the checks in order, the reservation, the
// cable features and lanes, the device session over its own cable transport, the start watch,
// and the session's state and exit handlers.
#include "app/display/ExternalDisplaySafetyPolicy.h"
#include "app/cable/CableArea.h"
#include "app/camera/area/UsbCameraLaneHandle.h"
#include "app/model/BridgeModel.h"
#include "app/orchestration/session-releases/SessionReleases.h"
#include "app/sessions/DeviceModeSession.h"
#include "app/usb/CableBaseLinkPolicy.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril {

namespace {

using Gate = ExternalDisplaySafetyPolicy;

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

void BridgeModel::setCableSessionPlatform(SessionPlatform platform) { cableSessions_.platform = std::move(platform); }

void BridgeModel::startUSBSession(const std::string& id, bool fromAndroid, const Reply& reply) {
    const BridgeMode mode = usbStatus(id).mode;
    Gate::attempt(
        mode == BridgeMode::display, Gate::Operation::start,
        [&](const std::string&) { refuseStart("usb:" + id, mode, SessionCause::displayUnavailable, reply); },
        [&] { startUSBSessionAdmitted(id, fromAndroid, reply); });
}

void BridgeModel::startUSBSessionAdmitted(const std::string& id, bool fromAndroid, const Reply& reply) {
    const std::string key = "usb:" + id;
    const BridgeMode mode = usbStatus(id).mode;
    const auto note = [this, fromAndroid](const std::string& text) {
        if (fromAndroid) record("usb-request", text);
    };
    const auto answer = [&reply](SessionCause cause) {
        if (reply) reply(cause);
    };

    if (hostSleeping() || displaySleeping() || modePaused(key)) {
        note("not started: mac asleep or mode paused");
        if (hostSleeping() || displaySleeping()) refuseStart(key, mode, SessionCause::macAsleep, reply);
        else answer(SessionCause::stoppedOnMac);
        return;
    }
    if (sessions_.cable[id]) {
        note("not started: session exists");
        answer(SessionCause::stillStarting);
        return;
    }
    const auto& hooks = orchestration_.cable;
    if (hooks.activeFilesID && hooks.activeFilesID() == id) {
        note("not started: files owns cable");
        refuseStart(key, mode, SessionCause::cableInUse, reply);
        return;
    }
    // The camera's own run holds the cable: it moves to the session's lane or to the network and
    // the start runs again once the cable is free, or the start is refused.
    if (cableArea_->cameraHolds(id)) {
        std::weak_ptr<BridgeModel> weak = weak_from_this();
        const bool moved = camera_->makeRoomForMode(id, cableCameraLaneCapable(id, mode), [weak, id, fromAndroid, reply] {
            if (auto self = weak.lock()) self->startUSBSessionAdmitted(id, fromAndroid, reply);
        });
        if (!moved) {
            note("not started: camera owns the cable and the device has no wi-fi camera link");
            refuseStart(key, mode, SessionCause::cameraNeedsWiFi, reply);
        }
        return;
    }
    record("usb", "start " + std::to_string(rawValue(mode)) + " source=" + (fromAndroid ? "android" : "mac"));
    if (mode == BridgeMode::flow && remoteActive()) {
        note("not started: remote mac active");
        refuseStart(key, mode, SessionCause::remoteElsewhere, reply);
        return;
    }

    std::vector<std::string> candidates;
    for (const auto& device : usbDevices())
        if (device.present) candidates.push_back(device.id);
    const auto reserved = reserveRoute(key, mode, !fromAndroid, candidates);
    const auto* granted = std::get_if<DeviceSessionOwner::Reserved>(&reserved);
    if (!granted) {
        note("not started: device busy or refused");
        std::weak_ptr<BridgeModel> weak = weak_from_this();
        const bool macAsked = reply == nullptr;
        answerBusyDevice(reserved, key, mode, fromAndroid, reply, [weak, key, id, mode, macAsked](SessionCause cause) {
            auto self = weak.lock();
            if (!self) return;
            if (self->hasDisplayEditor(key)) {
                const auto sentence = cause.macSentence(title(mode), self->usbDisplayName(id));
                self->editDisplay(key, [&](DisplayModeEditor& editor) { editor.failed(sentence); });
            }
            if (macAsked) self->refuseStart(key, mode, cause, nullptr);
        });
        return;
    }
    const auto reservation = granted->reservation;
    const std::string token = reservation.token;
    const std::string label = usbDisplayName(id);
    note(std::string("session cable ") + requestKind(mode));

    // The features the cable can use, and its lanes.
    const auto features = cableFeatures(id);
    if (features.source == CableFlowFeatures::Source::owner && cableOwner(id)) {
        CableFlowFeatures::remember(features.features, id, false, defaults());
    } else if (mode == BridgeMode::flow) {
        record("flow", "cable features source=" + std::string(rawValue(features.source)) +
                           " count=" + std::to_string(features.features.size()));
    }
    const bool soundWanted = mode == BridgeMode::flow && features.has(AppCompatibility::Feature::soundLane);
    const bool wifiLinked = features.owner && wifiChannel(*features.owner) != nullptr;
    const bool full = CableBaseLinkPolicy::modeLaneIsFull(features.has(AppCompatibility::Feature::cableBaseLink), wifiLinked);
    std::optional<USBMuxControlRoute> route;
    if (mode != BridgeMode::flow || soundWanted) {
        route = cableSessionControl(id, token, full);
        if (route) {
            if (mode == BridgeMode::flow) {
                if (openSoundLane(id, *route)) {
                    openCameraLane(id, *route);
                } else {
                    route->wipe();
                    route.reset();
                    stopCableSessionControl(id);
                }
            } else {
                openCameraLane(id, *route);
            }
            if (route && features.has(AppCompatibility::Feature::micLane)) openMicLane(id, *route);
        }
    }

    if (!cableSessions_.platform) {
        // No helpers to run: the start fails as a helper launch would.
        if (route) route->wipe();
        note("not started: session start failed");
        releaseReservation(token, SessionEnd(SessionCause::macHelperFailed), std::nullopt);
        answer(SessionCause::macHelperFailed);
        return;
    }
    auto environment = cable().environment;
    if (!environment.main) environment.main = &main();
    auto controller = CableTransportController::create(cable().executable, id, environment);
    auto mux = muxOf(route);
    const bool fullControl = route && route->fullControl;
    if (route) route->wipe();
    std::optional<DisplayModeSelection> selection;
    if (const auto editor = orchestration_.displayModes->find(key); editor != orchestration_.displayModes->end())
        selection = editor->second.request;
    auto device = DeviceSession::createOverCable(mode, CableSessionTransport::create(controller, fullControl), std::move(mux), label,
                                                 selection, *cableSessions_.platform, main());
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

    if (!sessions_.cable.insert(session, id, reservation, sessions_.owner)) {
        releaseReservation(token, SessionEnd(SessionCause::stillStarting), std::nullopt);
        answer(SessionCause::stillStarting);
        note("not started: reservation lost");
        return;
    }
    releases_->awaitAnswer(token, reply);
    compatibility_.usbSessionFeatures[id] = features.features;
    if (flow) watchPointerSide();
    bool accessory = false;
    for (const auto& candidate : usbDevices())
        if (candidate.id == id) accessory = candidate.accessory;
    device->accessoryPromptPossible = !accessory;
    watchStart(session, reservation, true, false);
    observeDisplayModes(session, key);
    updateUSB(id, [&](auto& status) {
        status.error.reset();
        status.enabled = true;
        status.stopping = false;
        status.connected = false;
        status.message = "Starting " + title(mode) + "\u2026";
    });

    std::weak_ptr<BridgeModel> weak = weak_from_this();
    std::weak_ptr<ModeSession> weakSession = session;
    session->onState = [weak, weakSession, id, key, label](const std::string& text, bool connected) {
        auto self = weak.lock();
        auto held = weakSession.lock();
        if (!self || !held) return;
        const auto current = self->sessions_.cable[id];
        if (!current || *current != held || self->hostSleeping() || self->displaySleeping()) return;
        const bool stopping = held->stopRequested();
        self->updateUSB(id, [&](auto& status) {
            status.message = text;
            status.connected = connected;
            if (stopping) status.stopping = true;
        });
        // A connected cable Duzu without a sound lane gets the notice once.
        if (connected && held->mode() == BridgeMode::flow && !self->cableSoundLaneOpen(id) &&
            !self->orchestration_.flowSoundNotice->contains(key)) {
            const auto notice = CompanionEnd::cableFlowSoundNotice(label, self->cableWifiRoute(id).has_value());
            self->orchestration_.flowSoundNotice.modify([&](auto& notices) { notices[key] = notice; });
        }
    };
    session->onExit = [weak, weakSession, id, token] {
        auto self = weak.lock();
        auto held = weakSession.lock();
        if (!self || !held) return;
        const auto current = self->sessions_.cable[id];
        if (current && *current == held) self->finishUSB(id, token, std::nullopt);
    };
    try {
        session->start();
    } catch (const std::exception& error) {
        note("not started: session start failed");
        session->end(sessionCauseForStartError(error), std::nullopt);
        if (!device->hasLiveProcess() && !session->retainsDisplayAdmission()) finishUSB(id, token, std::nullopt);
    }
}

std::optional<std::string> BridgeModel::cableWifiRoute(const std::string& id) const {
    const std::string deviceKey = sessionDeviceKey("usb:" + id);
    if (deviceKey.starts_with("usb:")) return std::nullopt;
    for (const auto& [key, channel] : channels_.current) {  // a std::map: ascending order
        if (key.starts_with("usb:") || !wifiChannel(key)) continue;
        if (sessionDeviceKey(key) == deviceKey) return key;
    }
    return std::nullopt;
}

// ---- Lanes ----
// The camera, sound and microphone lanes are loopback listeners that the cable tool connects to.

// The camera lane of a run on the cable (a session's or the base link's): registered with the
// camera, which starts a waiting camera once the tool has connected to it. Nothing when the lane
// cannot be made; the run then goes without one.
std::shared_ptr<CameraLaneHandle> BridgeModel::openCameraLane(const std::string& id, USBMuxControlRoute& route) {
    std::shared_ptr<UsbCameraLane> lane;
    try {
        lane = std::make_shared<UsbCameraLane>();
    } catch (const std::exception&) {
        record("usb", "camera lane unavailable device=" + id.substr(0, 8));
        return nullptr;
    }
    auto handle = std::make_shared<UsbCameraLaneHandle>(lane);
    lane->setOnReady(camera_->laneReadyAction(id, handle));
    if (!lane->route(route)) {
        lane->close();
        record("usb", "camera lane unavailable device=" + id.substr(0, 8));
        return nullptr;
    }
    camera_->registerLane(id, handle);
    return handle;
}

// ---- What the cable control channel and the sound relay provide ----

std::optional<USBMuxControlRoute> BridgeModel::cableSessionControl(const std::string& id, const std::string& generation,
                                                                   bool full) {
    return prepareUSBControl(id, generation, full);
}

void BridgeModel::stopCableSessionControl(const std::string& id) { stopUSBControl(id); }

}  // namespace tandril
