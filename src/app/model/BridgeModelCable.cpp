// The cable area's hook-up (app/cable): what it asks of the model, the cable orchestration the
// session operations reach, the cables the compatibility layer weighs, and shutting the cable down.
#include "app/cable/CableArea.h"
#include "app/cable/CableBaseLink.h"
#include "app/clipboard/ClipboardLink.h"
#include "app/files/ManagedFilesSession.h"
#include "app/model/BridgeModel.h"
#include "app/model/ModelFacts.h"
#include "app/orchestration/cable-sessions/CableModeSessions.h"
#include "app/local-link/LocalRoute.h"
#include "app/devices/Devices.h"
#include "app/clipboard/SharedClipboard.h"
#include "app/sleep-wake/SleepWake.h"
#include "app/device-permissions/DevicePermissions.h"
#include "app/device-files/DeviceFiles.h"
#include "app/peer-compatibility/PeerCompatibility.h"
#include "app/notifications/NativeNotifications.h"
#include "pairing/LocalPairingController.h"

namespace tandril {

std::shared_ptr<CableArea> BridgeModel::makeCable() {
    CableArea::Needs needs{environment_.main,         defaults(),
                           [this] { return wallNow(); }, adapters_->hostState,
                           adapters_->sessionLedger,   adapters_->cableFacts,
                           adapters_->cableRoutes,     adapters_->cableActions,
                           *channelsArea_,             adapters_->cablePhones,
                           adapters_->cableRouteOwners};
    // The area lives inside the model and goes with it, so its needs may hold the model plainly.
    needs.filesBusy = [this] { return filesArea_->busy(DeviceFilesState::usbKey); };
    needs.cableCameraExists = [this] { return camera_ && camera_->usbCameraOwned(); };
    needs.cameraHolds = [this](const std::string& id) { return camera_ && camera_->cameraHolds(id); };
    needs.cablesChanged = [this] { linkEvent(LinkEvent::cableChanged); };
    needs.macAwake = [this] { return !hostSleeping_ && !terminating_ && localArea_->state().server != nullptr; };
    needs.control = &environment_.control;
    needs.sessionToken = [this](const std::string& id) { return sessions_.cable.token(id); };
    return CableArea::create(std::move(needs));
}

std::shared_ptr<LocalPairingController> BridgeModel::Adapters::ModelCablePhones::pairing() const {
    return model_.localArea_->state().pairing.get();
}

std::set<std::string> BridgeModel::Adapters::ModelCablePhones::allowed() const {
    const auto& pairing = *model_.localArea_->state().pairing;
    return pairing ? pairing->allowedFingerprints() : std::set<std::string>{};
}

std::optional<TrustedConnectionPeer> BridgeModel::Adapters::ModelCablePhones::peer(const std::string& fingerprint) const {
    if (const auto& pairing = *model_.localArea_->state().pairing)
        for (const auto& peer : *pairing->peers)
            if (peer.fingerprint == fingerprint) return peer;
    return std::nullopt;
}

bool BridgeModel::Adapters::ModelCablePhones::keyedPhoneAllowed() const {
    const auto& pairing = *model_.localArea_->state().pairing;
    if (!pairing) return false;
    const auto allowed = pairing->allowedFingerprints();
    for (const auto& peer : *pairing->peers)
        if (peer.deviceKey && allowed.contains(peer.fingerprint)) return true;
    return false;
}

bool BridgeModel::Adapters::ModelCablePhones::speaksBaseLink(const std::string& fingerprint) const {
    return model_.compatibilityArea_->flowFeatureSupported(AppCompatibility::Feature::cableBaseLink, fingerprint);
}

std::optional<std::string> BridgeModel::Adapters::ModelCablePhones::modelCode(
    const std::string& id, const std::optional<std::string>& model) const {
    return model_.compatibilityArea_->usbModelCode(id, model);
}

void BridgeModel::Adapters::ModelCableRouteOwners::wireFullLink(ControlServer& server, const std::string& id,
                                                                const std::string& generation) {
    model_.cableBase_->wireFullLink(server, id, generation);
}

void BridgeModel::Adapters::ModelCableRouteOwners::rememberProof(const std::string& id, const std::string& fingerprint) {
    model_.cableBase_->rememberProof(id, fingerprint);
}

void BridgeModel::Adapters::ModelCableRouteOwners::compatibilityConnected(const std::string& fingerprint,
                                                                          const std::string& channelID) {
    model_.compatibilityArea_->usbCompatibilityConnected(fingerprint, channelID);
}

void BridgeModel::Adapters::ModelCableRouteOwners::compatibilityDisconnected(const std::string& fingerprint,
                                                                             const std::string& channelID) {
    model_.compatibilityArea_->usbCompatibilityDisconnected(fingerprint, channelID);
}

void BridgeModel::Adapters::ModelCableRouteOwners::receiveCompatibility(const ChannelPtr& channel,
                                                                        const nlohmann::json& value) {
    model_.compatibilityArea_->receiveUSBCompatibility(channel, value);
}

void BridgeModel::Adapters::ModelCableRouteOwners::receivePermissions(const nlohmann::json& value,
                                                                      const ChannelPtr& channel) {
    model_.permissions_->receive(value, channel);
}

void BridgeModel::Adapters::ModelCableRouteOwners::receiveChatCompat(const nlohmann::json& value) {
    model_.compatibilityArea_->receiveChatCompat(value);
}

void BridgeModel::Adapters::ModelCableRouteOwners::notificationsConnect(const std::string& fingerprint,
                                                                        const Uuid& channel,
                                                                        std::function<bool()> current, Send send) {
    model_.notifications_->connect(fingerprint, channel, std::move(current), std::move(send));
}

void BridgeModel::Adapters::ModelCableRouteOwners::notificationsReceive(const Bytes& data, const std::string& fingerprint,
                                                                        const Uuid& channel) {
    model_.notifications_->receive(data, fingerprint, channel);
}

void BridgeModel::Adapters::ModelCableRouteOwners::clipboardReceive(const ChannelPtr& channel, const Uuid& uuid,
                                                                    const nlohmann::json& value, Send send,
                                                                    std::function<bool()> room) {
    ClipboardLink* link = model_.clipboardArea_->link();
    if (!link) return;
    const std::string fingerprint = channel->fingerprint();
    link->receive(fingerprint, uuid, value, std::move(send), std::move(room));
    model_.clipboardArea_->state().channels[fingerprint].insert(channel->id());
}

void BridgeModel::Adapters::ModelCableRouteOwners::controlChannelEnded(const std::string& fingerprint,
                                                                       const std::string& channelID) {
    if (const auto uuid = Uuid::parse(channelID)) {
        model_.notifications_->disconnect(fingerprint, *uuid);
        if (ClipboardLink* link = model_.clipboardArea_->link()) link->disconnect(fingerprint, *uuid);
    }
    if (auto known = model_.clipboardArea_->state().channels.find(fingerprint);
        known != model_.clipboardArea_->state().channels.end())
        known->second.erase(channelID);
}

// A browser kept for this cable takes the phone back when it is the same phone.
void BridgeModel::Adapters::ModelCableRouteOwners::filesAdmitted(const std::string& id, const ChannelPtr& channel) {
    const std::string fingerprint = channel->fingerprint();
    const auto held = model_.filesArea_->entryState().usbManaged.find(id);
    if (held == model_.filesArea_->entryState().usbManaged.end() || held->second->reconnectIdentity != fingerprint) return;
    std::string name = model_.usbDisplayName(id);
    for (const auto& row : model_.devices_->rows().get())
        if (row.id == fingerprint) name = row.displayName();
    held->second->reconnected(channel, name, std::nullopt);
}

void BridgeModel::Adapters::ModelCableRouteOwners::filesResponse(const std::string& id, const nlohmann::json& value,
                                                                 const ChannelPtr& channel) {
    if (const auto held = model_.filesArea_->entryState().usbManaged.find(id);
        held != model_.filesArea_->entryState().usbManaged.end())
        held->second->receive(value, channel);
}

// The cable's browser stays open and keeps what it shows.
void BridgeModel::Adapters::ModelCableRouteOwners::filesDisconnected(const std::string& id) {
    if (const auto held = model_.filesArea_->entryState().usbManaged.find(id);
        held != model_.filesArea_->entryState().usbManaged.end())
        held->second->disconnected();
}

void BridgeModel::wireCable() {
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    cables_ = &adapters_->cableOrchestration;

    auto& compatibility = compatibilityArea_->state();
    compatibility.usbDevices = [weak] {
        std::vector<PeerCompatibilityState::CableCandidate> out;
        if (auto self = weak.lock())
            for (const auto& entry : *self->cableArea_->state().devices) out.push_back({entry.id, entry.present, entry.model});
        return out;
    };
    // A phone that says it sits on a USB host may own a cable whose owner is not proven yet.
    compatibility.onUSBHost = [weak](const std::string& fingerprint) {
        const auto self = weak.lock();
        return self && self->cableArea_->onUSBHost(fingerprint);
    };

    cableBase_->install();
    cableArea_->state().pairingObserver =
        localArea_->state().pairing.observe([weak](const std::shared_ptr<LocalPairingController>& pairing) {
            if (auto self = weak.lock()) self->cableBase_->pairingChanged(pairing);
        });
    cableArea_->install();
}

// ---- The cable orchestration, from the cable area and the cable mode sessions ----

std::vector<CableCandidate> BridgeModel::Adapters::ModelCableOrchestration::candidates() const {
    std::vector<CableCandidate> out;
    for (const auto& entry : *model_.cableArea_->state().devices) out.push_back({entry.id, entry.present, entry.accessory});
    return out;
}

std::optional<USBDeviceStatus> BridgeModel::Adapters::ModelCableOrchestration::status(const std::string& id) const {
    const auto& states = *model_.cableArea_->state().states;
    const auto found = states.find(id);
    if (found == states.end()) return std::nullopt;
    return found->second;
}

void BridgeModel::Adapters::ModelCableOrchestration::storeStatus(const std::string& id, const USBDeviceStatus& status) {
    model_.cableArea_->state().states.modify([&](auto& states) { states[id] = status; });
}

std::string BridgeModel::Adapters::ModelCableOrchestration::discoveryMessage() const {
    return *model_.cableArea_->state().discoveryMessage;
}

std::optional<std::string> BridgeModel::Adapters::ModelCableOrchestration::selected() const {
    return *model_.cableArea_->state().selectedID;
}

void BridgeModel::Adapters::ModelCableOrchestration::selectAdmitted(const std::string& id, BridgeMode mode) {
    model_.cableArea_->selectAdmitted(id, mode);
}

void BridgeModel::Adapters::ModelCableOrchestration::enableAdmitted(const std::string& id, bool fromAndroid, Reply reply) {
    model_.cableSessions_->enable(id, fromAndroid, reply);
}

void BridgeModel::Adapters::ModelCableOrchestration::stopControl(const std::string& id) {
    model_.cableArea_->stopControl(id);
}

// A cable's owner is the proof remembered for it, which the model reads itself; the cable side
// names none of its own.
std::optional<std::string> BridgeModel::Adapters::ModelCableOrchestration::controlFingerprint(const std::string&) const {
    return std::nullopt;
}

void BridgeModel::Adapters::ModelCableOrchestration::reconcileListeners() {
    if (const auto& listeners = model_.cableArea_->state().listeners) listeners->reconcile();
}

void BridgeModel::shutdownCable() {
    cableArea_->shutdownDiscovery();
    if (cableArea_->state().listeners) cableArea_->state().listeners->stopAll();
    std::vector<std::string> routes;
    for (const auto& [id, runtime] : cableArea_->state().controls) routes.push_back(id);
    for (const auto& id : routes) cableArea_->stopControl(id);
    for (auto& [id, base] : cableArea_->state().bases) base.server->stop();
}

}  // namespace tandril
