// The cable base link: the base-link run itself (its control server, lane token and optional
// pairing invitation), the channel it brings and its end, the listener pool's closures, and the
// model's entries onto the base link's rules, which the cable area keeps.
#include <algorithm>
#include "app/camera/area/CameraArea.h"
#include "app/compatibility/AppCompatibility.h"
#include "app/compatibility/CableFlowFeatures.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "app/cable/CableArea.h"
#include "app/model/BridgeModel.h"
#include "app/sessions/CableLossPolicy.h"
#include "app/cable/CableControlServer.h"
#include "control-link/USBControlRouteBinding.h"
#include "pairing/LocalPairingController.h"

namespace tandril {

namespace {


const TrustedConnectionPeer* peerRecord(const LocalPairingController& pairing, const std::string& fingerprint) {
    for (const auto& peer : *pairing.peers)
        if (peer.fingerprint == fingerprint) return &peer;
    return nullptr;
}

std::string flag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::set<std::string> BridgeModel::allowedPeers() const {
    const auto& pairing = *local_.pairing;
    return pairing ? pairing->allowedFingerprints() : std::set<std::string>{};
}

std::shared_ptr<USBRequestListener> BridgeModel::makeCableBase(const std::string& id) {
    const auto pairing = local_.pairing.get();
    const auto* found = cableArea_->device(id);
    if (!pairing || !found) return nullptr;
    const USBDeviceCandidate device = *found;
    const auto owner = cableOwner(id);
    if (owner)
        if (const auto* peer = peerRecord(*pairing, *owner); peer && peer->isPaused()) return nullptr;

    std::optional<std::string> invitation;
    if (cableArea_->kind(device) == USBRequestListener::Kind::pairing && pairing->qrPayload->has_value() &&
        CableArea::carriable(**pairing->qrPayload))
        invitation = **pairing->qrPayload;

    const auto allowed = pairing->allowedFingerprints();
    const bool linkOff = cableArea_->linkOff(id);
    const bool acceptAll = invitation.has_value() || (linkOff && allowed.size() >= 2);
    std::optional<std::string> runOwner;
    if (!acceptAll && owner && allowed.contains(*owner)) runOwner = owner;
    const std::set<std::string> trusted = runOwner ? std::set<std::string>{*runOwner} : allowed;
    if (trusted.empty() && !invitation) return nullptr;

    const Uuid generation = Uuid::random();
    auto control = CableControlServer::make(id, generation.upper(), trusted, pairing->identity(), true,
                                            invitation.has_value(), environment_.control);
    if (!control) return nullptr;
    const auto server = control->server();
    const Uuid epoch = local_.epoch;
    wire(*server, epoch);
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    Queue& main = environment_.main;
    server->onConnect = [weak, &main, id, generation, epoch](const ChannelPtr& channel) {
        main.async([weak, channel, id, generation, epoch] {
            if (auto self = weak.lock()) self->cableLinkConnected(channel, id, generation, epoch);
        });
    };
    if (invitation) {
        std::weak_ptr<LocalPairingController> weakPairing = pairing;
        server->onPairingAuthorize = LocalPairingController::authorizer(weakPairing);
        const std::string name = usbDisplayName(id);
        server->onPairingHello = [weakPairing, &main, name] {
            main.async([weakPairing, name] {
                if (auto controller = weakPairing.lock()) controller->cablePairingHello(name);
            });
        };
        cable_.pairingOffered.insert(id);
    }

    auto started = control->start();
    if (started.startError) {
        record("cable-link", "control listener did not start: " + *started.startError);
        return nullptr;
    }
    if (!started.route) return nullptr;
    auto& route = started.route;
    // A camera lane for a known owner whose phone can stream over one, while the virtual camera is
    // there; a lane that cannot be made leaves the run without one.
    std::shared_ptr<CameraLaneHandle> cameraLane;
    if (runOwner && cameraRevision(*runOwner) >= AppCompatibility::cameraLaneRevision && camera_->extensionAvailable())
        cameraLane = openCameraLane(id, *route);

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
    options.executable = cable_.executable;
    options.main = &main;
    auto listener = USBRequestListener::base(id, arguments, input.view(), invitation.has_value(), options);
    input.clear();
    listener->onFinished = [weak, id, generation] {
        if (auto self = weak.lock()) self->cableBaseFinished(id, generation);
    };
    if (auto earlier = cable_.bases.find(id); earlier != cable_.bases.end()) earlier->second.server->stop();
    cable_.bases.insert_or_assign(id, Cable::CableBaseRuntime{generation, server, invitation.has_value(), cameraLane});
    record("cable-link", "start proven=" + flag(runOwner.has_value()) + " switch=" + flag(!device.accessory) +
                             " pairing=" + flag(invitation.has_value()));
    return listener;
}

void BridgeModel::cableLinkConnected(const ChannelPtr& channel, const std::string& id, const Uuid& generation,
                                     const Uuid& epoch) {
    const auto base = cable_.bases.find(id);
    const bool linkOff = cableArea_->linkOff(id);
    const bool acceptAny = (base != cable_.bases.end() && base->second.pairing) || linkOff;
    const std::string fingerprint = channel->fingerprint();
    const auto allowed = allowedPeers();
    const auto owner = cableOwner(id);
    if (base == cable_.bases.end() || base->second.generation != generation || !isCurrent(epoch) ||
        channel->writeSnapshot().stopped || !allowed.contains(fingerprint) ||
        (!acceptAny && owner && *owner != fingerprint)) {
        channel->close();
        return;
    }
    if (identities_.remembered->rememberUSBProof(id, fingerprint, allowed)) {
        record("cable-link", "cable proven");
        rememberedDevicesChanged();
    }
    if (const auto& pairing = *local_.pairing) pairing->replaceEarlier(fingerprint, identities_.remembered->cableSuccessor());
    cableArea_->releaseHold(id);
    cableArea_->linkNote(id, std::nullopt);
    cable_.controlsChanged.emit(id);
    if (!wifiChannel(fingerprint)) {
        channels_.cableLinks[channel->id()] = id;
        connected(channel, epoch);
        return;
    }
    record("cable-link", "not taken: wi-fi holds the link");
    channel->close();
    reconcileUSBRequestListeners();
}

void BridgeModel::cableBaseFinished(const std::string& id, const Uuid& generation) {
    const auto base = cable_.bases.find(id);
    if (base == cable_.bases.end() || base->second.generation != generation) return;
    const auto server = base->second.server;
    const auto lane = base->second.cameraLane;
    cable_.bases.erase(base);
    server->stop();
    // The lane goes with the run: a camera on it, or waiting for it, waits for the next lane.
    if (camera_->laneRegistered(id, lane)) camera_->cameraLaneEnded(id, true);
    // No base link comes back while the phone is on the network: a waiting camera takes a run of
    // its own.
    const auto* device = cableArea_->device(id);
    const auto owner = cableOwner(id);
    if (!sessions_.cable[id] && device && device->present && device->accessory && !cableArea_->baseWanted(*device) &&
        owner && wifiChannel(*owner))
        camera_->startWaitingCameraOnOwnRun(id);
}

// The base link's rules live in the cable area; these are the model's entries onto them.
void BridgeModel::cableBaseExited(const std::string& id, const std::shared_ptr<USBRequestListener>& listener) {
    cableArea_->baseExited(id, *listener);
    // The phone declined the base link, or it ended too soon to try again at once: a camera that
    // waited for its lane takes a run of its own.
    const auto after = CableBaseLinkPolicy::afterExit(listener->baseRanFor(), listener->baseDeclined, false);
    if (after == CableBaseLinkPolicy::AfterExit::listenUntilEvent && !camera_->usbCameraOwned())
        camera_->startWaitingCameraOnOwnRun(id);
}
void BridgeModel::cableBaseReady(const std::string& id) { cableArea_->baseReady(id); }
void BridgeModel::cableBaseEvent(const std::optional<std::string>& usbID, const std::optional<std::string>& peer) {
    cableArea_->baseEvent(usbID, peer);
}
void BridgeModel::cableLinkNote(const std::string& id, std::optional<CableBaseLinkPolicy::Decline> reason) {
    cableArea_->linkNote(id, reason);
}
std::optional<CableBaseLinkPolicy::Decline> BridgeModel::cableLinkNote(const std::set<std::string>& usbIDs) const {
    return cableArea_->linkNote(usbIDs);
}
void BridgeModel::cableInvitationChanged(const std::optional<std::string>& payload) {
    cableArea_->invitationChanged(payload);
}

bool BridgeModel::linkedByCable(const std::optional<std::string>& peer) const {
    if (!peer) return false;
    const auto held = channels_.current.find(*peer);
    return held != channels_.current.end() && channels_.cableLinks.count(held->second->id()) > 0;
}

void BridgeModel::wireUSBRequestListeners() {
    auto& pool = *cable_.listeners;
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    Queue& main = environment_.main;
    pool.makeListener = [weak, &main](const std::string& id) {
        USBRequestListener::Options options;
        options.main = &main;
        if (auto self = weak.lock()) options.executable = self->cable_.executable;
        return USBRequestListener::listen(id, options);
    };
    pool.wanted = [weak] {
        std::set<std::string> ids;
        auto self = weak.lock();
        if (!self) return ids;
        const auto& area = *self->cableArea_;
        const auto devices = *self->cable_.devices;
        for (const auto& device : devices)
            if (area.listenerWanted(device) || area.baseWanted(device)) ids.insert(device.id);
        return ids;
    };
    pool.kind = [weak](const std::string& id) {
        auto self = weak.lock();
        if (!self) return USBRequestListener::Kind::listen;
        const auto* device = self->cableArea_->device(id);
        return device ? self->cableArea_->kind(USBDeviceCandidate(*device)) : USBRequestListener::Kind::listen;
    };
    pool.makeBase = [weak](const std::string& id) {
        auto self = weak.lock();
        return self ? self->makeCableBase(id) : nullptr;
    };
    pool.baseExited = [weak](const std::string& id, const USBRequestListenerPool::Listener& listener) {
        if (auto self = weak.lock()) self->cableBaseExited(id, listener);
    };
    pool.baseReady = [weak](const std::string& id) {
        if (auto self = weak.lock()) self->cableBaseReady(id);
    };
    pool.onRequest = [weak](const std::string& id, const USBSessionRequest& request) {
        if (auto self = weak.lock()) self->cableRequestArrived(id, request);
    };
    pool.record = [](const std::string& message) { AppDiagnostics::record("usb-request", message); };
}

void BridgeModel::cableRequestArrived(const std::string& id, const USBSessionRequest& request) {
    if (admitAndroidRequest(request.tap, request.sentTenths, "usb")) receiveUSBRequest(id, request.mode, request.tap);
}

void BridgeModel::cablePairingChanged(const std::shared_ptr<LocalPairingController>& pairing) {
    cable_.invitationObserver = Connection();
    cable_.peersObserver = Connection();
    if (!pairing) {
        // The local connections shut down: no cable control route outlives them.
        std::vector<std::string> ids;
        for (const auto& [id, runtime] : cable_.controls) ids.push_back(id);
        for (const auto& id : ids) stopUSBControl(id);
        cable_.lastAllowed.clear();
        reconcileUSBRequestListeners();
        return;
    }
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    cable_.invitationObserver = pairing->qrPayload.sink([weak](const std::optional<std::string>& payload) {
        if (auto self = weak.lock()) self->cableInvitationChanged(payload);
    });
    cable_.lastAllowed = pairing->allowedFingerprints();
    cable_.peersObserver = pairing->peers.observe([weak](const std::vector<TrustedConnectionPeer>&) {
        auto self = weak.lock();
        if (!self) return;
        const auto allowed = self->allowedPeers();
        if (allowed == self->cable_.lastAllowed) return;
        const bool grew = std::any_of(allowed.begin(), allowed.end(),
                                      [&](const std::string& peer) { return !self->cable_.lastAllowed.contains(peer); });
        self->cable_.lastAllowed = allowed;
        if (grew) self->cable_.controlUnpaired.clear();
        self->cableArea_->updateTrustedPeers(allowed);
        std::vector<std::string> linkOff;
        for (const auto& device : *self->cable_.devices)
            if (self->cableArea_->linkOff(device.id)) linkOff.push_back(device.id);
        for (const auto& id : linkOff) self->cableArea_->baseEvent(id, std::nullopt);
    });
}

}  // namespace tandril
