// The phone's link over the cable: the base-link runs with their token, invitation and camera
// lane, the channel a run brings and its end, the listener pool's closures, the cable proof, the
// pairing controller followed, and the control route that also carries the phone's link.
#include "app/cable/CableBaseLink.h"

#include <algorithm>
#include <vector>

#include "app/cable/CableArea.h"
#include "app/cable/CableControlServer.h"
#include "app/compatibility/AppCompatibility.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "pairing/LocalPairingController.h"
#include "platform/crypto/Crypto.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {

namespace {

const TrustedConnectionPeer* peerRecord(const LocalPairingController& pairing, const std::string& fingerprint) {
    for (const auto& peer : *pairing.peers)
        if (peer.fingerprint == fingerprint) return &peer;
    return nullptr;
}

std::string flag(bool value) { return value ? "true" : "false"; }

void record(const std::string& message) { AppDiagnostics::record("cable-link", message); }

}  // namespace

std::shared_ptr<CableBaseLink> CableBaseLink::create(Services services, std::shared_ptr<CableArea> area) {
    return std::make_shared<CableBaseLink>(std::move(services), std::move(area));
}

CableBaseLink::CableBaseLink(Services services, std::shared_ptr<CableArea> area)
    : services_(std::move(services)), area_(std::move(area)), state_(area_->state()) {}

std::optional<std::string> CableBaseLink::owner(const std::string& id) const {
    return services_.cables.owner(id);
}

void CableBaseLink::reconcile() const {
    if (services_.reconcileListeners) services_.reconcileListeners();
}

std::set<std::string> CableBaseLink::allowedPeers() const {
    requireMainQueue(services_.main);
    const auto pairing = services_.pairing ? services_.pairing() : nullptr;
    return pairing ? pairing->allowedFingerprints() : std::set<std::string>{};
}

std::shared_ptr<USBRequestListener> CableBaseLink::makeRun(const std::string& id) {
    const auto pairing = services_.pairing ? services_.pairing() : nullptr;
    const auto* found = area_->device(id);
    if (!pairing || !found) return nullptr;
    const USBDeviceCandidate device = *found;
    const auto owner = this->owner(id);
    if (owner)
        if (const auto* peer = peerRecord(*pairing, *owner); peer && peer->isPaused()) return nullptr;

    std::optional<std::string> invitation;
    if (area_->kind(device) == USBRequestListener::Kind::pairing && pairing->qrPayload->has_value() &&
        CableArea::carriable(**pairing->qrPayload))
        invitation = **pairing->qrPayload;

    const auto allowed = pairing->allowedFingerprints();
    const bool linkOff = area_->linkOff(id);
    const bool acceptAll = invitation.has_value() || (linkOff && allowed.size() >= 2);
    std::optional<std::string> runOwner;
    if (!acceptAll && owner && allowed.contains(*owner)) runOwner = owner;
    const std::set<std::string> trusted = runOwner ? std::set<std::string>{*runOwner} : allowed;
    if (trusted.empty() && !invitation) return nullptr;

    const Uuid generation = Uuid::random();
    auto control = CableControlServer::make(id, generation.upper(), trusted, pairing->identity(), true,
                                            invitation.has_value(), services_.control);
    if (!control) return nullptr;
    const auto server = control->server();
    const Uuid epoch = services_.intake.epoch();
    services_.intake.wire(*server, epoch);
    std::weak_ptr<CableBaseLink> weak = weak_from_this();
    Queue& main = services_.main;
    server->onConnect = [weak, &main, id, generation, epoch](const ChannelPtr& channel) {
        main.async([weak, channel, id, generation, epoch] {
            if (auto self = weak.lock()) self->runConnected(channel, id, generation, epoch);
        });
    };
    if (invitation) {
        std::weak_ptr<LocalPairingController> weakPairing = pairing;
        server->onPairingAuthorize = LocalPairingController::authorizer(weakPairing);
        const std::string name = services_.cables.name(id);
        server->onPairingHello = [weakPairing, &main, name] {
            main.async([weakPairing, name] {
                if (auto controller = weakPairing.lock()) controller->cablePairingHello(name);
            });
        };
        state_.pairingOffered.insert(id);
    }

    auto started = control->start();
    if (started.startError) {
        record("control listener did not start: " + *started.startError);
        return nullptr;
    }
    if (!started.route) return nullptr;
    auto& route = started.route;
    // A camera lane for a known owner whose phone can stream over one, while the virtual camera is
    // there; a lane that cannot be made leaves the run without one.
    std::shared_ptr<CameraLaneHandle> cameraLane;
    if (runOwner && services_.camera.revision(*runOwner) >= AppCompatibility::cameraLaneRevision &&
        services_.camera.virtualCameraAvailable())
        cameraLane = services_.camera.openLane(id, *route);

    std::vector<std::string> flags;
    if (!device.accessory) flags.push_back("--switch-accessory");
    if (invitation) flags.push_back("--base-invite");

    Bytes tokens = route->stdinTokens();
    crypto::SecretBytes input;
    const std::size_t invitationSize = invitation ? 4 + invitation->size() : 0;
    input.resize(tokens.size() + invitationSize);  // sized once: no copy is left behind by growth
    auto out = input.mutableView();
    std::copy(tokens.begin(), tokens.end(), out.begin());
    crypto::wipe(MutableByteView(tokens));
    if (invitation) {
        const auto length = static_cast<std::uint32_t>(invitation->size());
        auto* at = out.data() + tokens.size();
        at[0] = static_cast<std::uint8_t>(length >> 24);
        at[1] = static_cast<std::uint8_t>(length >> 16);
        at[2] = static_cast<std::uint8_t>(length >> 8);
        at[3] = static_cast<std::uint8_t>(length);
        std::copy(invitation->begin(), invitation->end(), at + 4);
    }

    auto arguments = route->arguments();
    arguments.pop_back();  // "--mux-v3", which goes last
    arguments.insert(arguments.end(), flags.begin(), flags.end());
    arguments.push_back("--mux-v3");
    route->wipe();

    USBRequestListener::Options options;
    options.executable = state_.executable;
    options.main = &main;
    auto listener = USBRequestListener::base(id, arguments, input.view(), invitation.has_value(), options);
    input.clear();
    listener->onFinished = [weak, id, generation] {
        if (auto self = weak.lock()) self->runFinished(id, generation);
    };
    if (auto earlier = state_.bases.find(id); earlier != state_.bases.end()) earlier->second.server->stop();
    state_.bases.insert_or_assign(id, CableState::CableBaseRuntime{generation, server, invitation.has_value(), cameraLane});
    record("start proven=" + flag(runOwner.has_value()) + " switch=" + flag(!device.accessory) +
           " pairing=" + flag(invitation.has_value()));
    return listener;
}

void CableBaseLink::runConnected(const ChannelPtr& channel, const std::string& id, const Uuid& generation,
                                 const Uuid& epoch) {
    const auto base = state_.bases.find(id);
    const bool linkOff = area_->linkOff(id);
    const bool acceptAny = (base != state_.bases.end() && base->second.pairing) || linkOff;
    const std::string fingerprint = channel->fingerprint();
    const auto allowed = allowedPeers();
    const auto owner = this->owner(id);
    const bool current = services_.intake.current(epoch);
    if (base == state_.bases.end() || base->second.generation != generation || !current ||
        channel->writeSnapshot().stopped || !allowed.contains(fingerprint) ||
        (!acceptAny && owner && *owner != fingerprint)) {
        channel->close();
        return;
    }
    if (services_.rememberProof && services_.rememberProof(id, fingerprint, allowed)) {
        record("cable proven");
        if (services_.provenChanged) services_.provenChanged();
    }
    if (services_.replaceEarlier) services_.replaceEarlier(fingerprint);
    area_->releaseHold(id);
    area_->linkNote(id, std::nullopt);
    state_.controlsChanged.emit(id);
    if (!services_.channels.wifiLinked(fingerprint)) {
        services_.intake.cableLinkConnected(channel, id, epoch);
        return;
    }
    record("not taken: wi-fi holds the link");
    channel->close();
    reconcile();
}

void CableBaseLink::runFinished(const std::string& id, const Uuid& generation) {
    const auto base = state_.bases.find(id);
    if (base == state_.bases.end() || base->second.generation != generation) return;
    const auto server = base->second.server;
    const auto lane = base->second.cameraLane;
    state_.bases.erase(base);
    server->stop();
    // The lane goes with the run: a camera on it, or waiting for it, waits for the next lane.
    services_.camera.laneEnded(id, lane);
    // No base link comes back while the phone is on the network: a waiting camera takes a run of
    // its own.
    const auto* device = area_->device(id);
    const auto owner = this->owner(id);
    const bool running = services_.cables.session(id).has_value();
    if (!running && device && device->present && device->accessory && !area_->baseWanted(*device) && owner &&
        services_.channels.wifiLinked(*owner))
        services_.camera.startWaiting(id);
}

void CableBaseLink::exited(const std::string& id, const std::shared_ptr<USBRequestListener>& listener) {
    requireMainQueue(services_.main);
    area_->baseExited(id, *listener);
    // The phone declined the base link, or it ended too soon to try again at once: a camera that
    // waited for its lane takes a run of its own.
    const auto after = CableBaseLinkPolicy::afterExit(listener->baseRanFor(), listener->baseDeclined, false);
    const bool cameraExists = services_.camera.cableCameraExists();
    if (after == CableBaseLinkPolicy::AfterExit::listenUntilEvent && !cameraExists) services_.camera.startWaiting(id);
}

void CableBaseLink::install() {
    requireMainQueue(services_.main);
    state_.listeners = USBRequestListenerPool::create(&services_.main);
    auto& pool = *state_.listeners;
    std::weak_ptr<CableBaseLink> weak = weak_from_this();
    Queue& main = services_.main;
    pool.makeListener = [weak, &main](const std::string& id) {
        USBRequestListener::Options options;
        options.main = &main;
        if (auto self = weak.lock()) options.executable = self->state_.executable;
        return USBRequestListener::listen(id, options);
    };
    pool.wanted = [weak] {
        std::set<std::string> ids;
        auto self = weak.lock();
        if (!self) return ids;
        const auto& area = *self->area_;
        const auto devices = *self->state_.devices;
        for (const auto& device : devices)
            if (area.listenerWanted(device) || area.baseWanted(device)) ids.insert(device.id);
        return ids;
    };
    pool.kind = [weak](const std::string& id) {
        auto self = weak.lock();
        if (!self) return USBRequestListener::Kind::listen;
        const auto* device = self->area_->device(id);
        return device ? self->area_->kind(USBDeviceCandidate(*device)) : USBRequestListener::Kind::listen;
    };
    pool.makeBase = [weak](const std::string& id) {
        auto self = weak.lock();
        return self ? self->makeRun(id) : nullptr;
    };
    pool.baseExited = [weak](const std::string& id, const USBRequestListenerPool::Listener& listener) {
        if (auto self = weak.lock()) self->exited(id, listener);
    };
    pool.baseReady = [weak](const std::string& id) {
        if (auto self = weak.lock()) self->area_->baseReady(id);
    };
    pool.onRequest = [weak](const std::string& id, const USBSessionRequest& request) {
        if (auto self = weak.lock()) self->requestArrived(id, request);
    };
    pool.record = [](const std::string& message) { AppDiagnostics::record("usb-request", message); };
}

void CableBaseLink::requestArrived(const std::string& id, const USBSessionRequest& request) {
    if (services_.admitRequest && services_.admitRequest(request.tap, request.sentTenths) && services_.receiveRequest)
        services_.receiveRequest(id, request.mode, request.tap);
}

void CableBaseLink::pairingChanged(const std::shared_ptr<LocalPairingController>& pairing) {
    requireMainQueue(services_.main);
    state_.invitationObserver = Connection();
    state_.peersObserver = Connection();
    if (!pairing) {
        // The local connections shut down: no cable control route outlives them.
        std::vector<std::string> ids;
        for (const auto& [id, runtime] : state_.controls) ids.push_back(id);
        for (const auto& id : ids) area_->stopControl(id);
        state_.lastAllowed.clear();
        reconcile();
        return;
    }
    std::weak_ptr<CableBaseLink> weak = weak_from_this();
    state_.invitationObserver = pairing->qrPayload.sink([weak](const std::optional<std::string>& payload) {
        if (auto self = weak.lock()) self->area_->invitationChanged(payload);
    });
    state_.lastAllowed = pairing->allowedFingerprints();
    state_.peersObserver = pairing->peers.observe([weak](const std::vector<TrustedConnectionPeer>&) {
        if (auto self = weak.lock()) self->peersChanged();
    });
}

void CableBaseLink::peersChanged() {
    const auto allowed = allowedPeers();
    if (allowed == state_.lastAllowed) return;
    const bool grew = std::any_of(allowed.begin(), allowed.end(),
                                  [&](const std::string& peer) { return !state_.lastAllowed.contains(peer); });
    state_.lastAllowed = allowed;
    if (grew) state_.controlUnpaired.clear();
    area_->updateTrustedPeers(allowed);
    std::vector<std::string> linkOff;
    for (const auto& device : *state_.devices)
        if (area_->linkOff(device.id)) linkOff.push_back(device.id);
    for (const auto& id : linkOff) area_->baseEvent(id, std::nullopt);
}

void CableBaseLink::wireFullLink(ControlServer& server, const std::string& id, const std::string& generation) {
    requireMainQueue(services_.main);
    const Uuid epoch = services_.intake.epoch();
    services_.intake.wire(server, epoch);
    std::weak_ptr<CableBaseLink> weak = weak_from_this();
    Queue& main = services_.main;
    server.onConnect = [weak, &main, id, generation, epoch](const ChannelPtr& channel) {
        main.async([weak, channel, id, generation, epoch] {
            if (auto self = weak.lock()) self->fullLinkConnected(channel, id, generation, epoch);
        });
    };
    server.onMessage = [weak, &main, id, generation, epoch](const ChannelPtr& channel, const nlohmann::json& value) {
        channel->handOn(main, channel->lastReceivedBytes(), [weak, channel, value, id, generation, epoch] {
            auto self = weak.lock();
            if (!self) return;
            const auto type = value.find("type");
            const bool files = type != value.end() && type->is_string() &&
                               type->get<std::string>().rfind("file-manager-", 0) == 0;
            const bool link = self->services_.channels.cableOf(channel->id()).has_value();
            if (files || !link) self->area_->receiveControl(channel, value, id, generation);
            if (link) self->services_.intake.receive(channel, value, epoch);
        });
    };
    // Delivered on the main queue already.
    server.onRawNotificationMessage = [weak, id, generation, epoch](const ChannelPtr& channel, const Bytes& data) {
        auto self = weak.lock();
        if (!self) return;
        if (self->services_.channels.cableOf(channel->id())) {
            self->services_.intake.receiveNotification(channel, data, epoch);
        } else {
            self->area_->receiveControlNotification(channel, data, id, generation);
        }
    };
    server.onDisconnect = [weak, &main, id, generation, epoch](const ChannelPtr& channel) {
        main.async([weak, channel, id, generation, epoch] {
            auto self = weak.lock();
            if (!self) return;
            self->services_.intake.disconnected(channel, epoch);
            self->area_->controlDisconnected(channel, id, generation);
        });
    };
}

void CableBaseLink::rememberProof(const std::string& id, const std::string& fingerprint) {
    requireMainQueue(services_.main);
    const auto allowed = allowedPeers();
    if (services_.rememberProof && services_.rememberProof(id, fingerprint, allowed) && services_.provenChanged)
        services_.provenChanged();
    if (services_.replaceEarlier) services_.replaceEarlier(fingerprint);
}

std::optional<CableBaseLinkPolicy::Route> CableBaseLink::linkRoute(const std::string& fingerprint) const {
    const auto held = services_.channels.current(fingerprint);
    if (!held) return std::nullopt;
    return services_.channels.cableOf(held->id()) ? CableBaseLinkPolicy::Route::cable : CableBaseLinkPolicy::Route::wifi;
}

void CableBaseLink::fullLinkConnected(const ChannelPtr& channel, const std::string& id, const std::string& generation,
                                      const Uuid& epoch) {
    if (!area_->controlAdmissible(channel, id, generation)) {
        channel->close();
        return;
    }
    const auto held = linkRoute(channel->fingerprint());
    const auto admission = CableBaseLinkPolicy::admit(CableBaseLinkPolicy::Route::cable, held);
    const bool current = services_.intake.current(epoch);
    if (!current || admission == CableBaseLinkPolicy::Admission::refuse) {
        area_->controlConnected(channel, id, generation);
        return;
    }
    state_.controls.at(id).channel = channel;
    rememberProof(id, channel->fingerprint());
    record("mode lane carries the link");
    services_.intake.cableLinkConnected(channel, id, epoch);
    state_.controlsChanged.emit(id);
}

}  // namespace tandril
