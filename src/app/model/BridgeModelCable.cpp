// The cable area's hook-up (app/cable): what it asks of the model, the cable side of the session
// operations' hooks and of the compatibility layer, and shutting the cable down.
#include "app/cable/CableArea.h"
#include "app/cable/CableBaseLink.h"
#include "app/clipboard/ClipboardLink.h"
#include "app/files/ManagedFilesSession.h"
#include "app/model/BridgeModel.h"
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
    CableArea::Needs needs{environment_.main, defaults(), [this] { return wallNow(); }};
    // The area lives inside the model and goes with it, so its needs may hold the model plainly.
    needs.terminating = [this] { return terminating_; };
    needs.hostSleeping = [this] { return hostSleeping_; };
    needs.displaySleeping = [this] { return sleepArea_->displaySleeping(); };
    needs.filesBusy = [this] { return filesArea_->busy(DeviceFilesState::usbKey); };
    needs.cableCameraExists = [this] { return camera_ && camera_->usbCameraOwned(); };
    needs.sessionRunning = [this](const std::string& id) { return sessions_.cable[id].has_value(); };
    needs.cameraHolds = [this](const std::string& id) { return camera_ && camera_->cameraHolds(id); };
    needs.anySession = [this] { return !sessions_.cable.keys().empty(); };
    needs.owner = [this](const std::string& id) { return cableOwner(id); };
    needs.keyedPhoneAllowed = [this] {
        const auto& pairing = *localArea_->state().pairing;
        if (!pairing) return false;
        const auto allowed = pairing->allowedFingerprints();
        for (const auto& peer : *pairing->peers)
            if (peer.deviceKey && allowed.contains(peer.fingerprint)) return true;
        return false;
    };
    needs.updateStatus = [this](const std::string& id, const std::function<void(USBDeviceStatus&)>& change) {
        updateUSB(id, change);
    };
    needs.reconcileListeners = [this] { reconcileUSBRequestListeners(); };
    needs.cablesChanged = [this] { linkEvent(LinkEvent::cableChanged); };
    needs.stopControlRoutes = [this] {
        std::vector<std::string> routes;
        for (const auto& [id, runtime] : cableArea_->state().controls) routes.push_back(id);
        for (const auto& id : routes) cableArea_->stopControl(id);
    };
    needs.allowedPeers = [this] {
        const auto& pairing = *localArea_->state().pairing;
        return pairing ? pairing->allowedFingerprints() : std::set<std::string>{};
    };
    needs.peer = [this](const std::string& fingerprint) -> std::optional<TrustedConnectionPeer> {
        if (const auto& pairing = *localArea_->state().pairing)
            for (const auto& peer : *pairing->peers)
                if (peer.fingerprint == fingerprint) return peer;
        return std::nullopt;
    };
    needs.speaksBaseLink = [this](const std::string& fingerprint) {
        return compatibilityArea_->flowFeatureSupported(AppCompatibility::Feature::cableBaseLink, fingerprint);
    };
    needs.onUSBHost = [this](const std::string& fingerprint) {
        const auto report = cableArea_->state().usbHostReports->find(fingerprint);
        return report != cableArea_->state().usbHostReports->end() && report->second.connected;
    };
    needs.modelCode = [this](const std::string& id, const std::optional<std::string>& model) {
        return compatibilityArea_->usbModelCode(id, model);
    };
    needs.macAwake = [this] { return !hostSleeping_ && !terminating_ && localArea_->state().server != nullptr; };
    needs.wifiLinked = [this](const std::string& fingerprint) { return wifiChannel(fingerprint) != nullptr; };
    needs.filesActive = [this](const std::string& id) {
        const auto& hooks = orchestration_.cable;
        return hooks.activeFilesID && hooks.activeFilesID() == id;
    };
    needs.stopping = [this](const std::string& id) { return usbStatus(id).stopping; };
    needs.mediaCanStart = [this](const std::string& id) { return usbMediaCanStart(id); };
    needs.control = &environment_.control;
    needs.pairing = [this] { return localArea_->state().pairing.get(); };
    needs.sessionToken = [this](const std::string& id) { return sessions_.cable.token(id); };
    needs.wireFullLink = [this](ControlServer& server, const std::string& id, const std::string& generation) {
        cableBase_->wireFullLink(server, id, generation);
    };
    needs.rememberProof = [this](const std::string& id, const std::string& fingerprint) {
        cableBase_->rememberProof(id, fingerprint);
    };
    needs.compatibilityConnected = [this](const std::string& fingerprint, const std::string& channelID) {
        compatibilityArea_->usbCompatibilityConnected(fingerprint, channelID);
    };
    needs.compatibilityDisconnected = [this](const std::string& fingerprint, const std::string& channelID) {
        compatibilityArea_->usbCompatibilityDisconnected(fingerprint, channelID);
    };
    needs.receiveCompatibility = [this](const ChannelPtr& channel, const nlohmann::json& value) {
        compatibilityArea_->receiveUSBCompatibility(channel, value);
    };
    needs.receivePermissions = [this](const nlohmann::json& value, const ChannelPtr& channel) {
        permissions_->receive(value, channel);
    };
    needs.receiveChatCompat = [this](const nlohmann::json& value) { compatibilityArea_->receiveChatCompat(value); };
    needs.notificationsConnect = [this](const std::string& fingerprint, const Uuid& channel,
                                        std::function<bool()> current, ClipboardLink::Send send) {
        notifications_->connect(fingerprint, channel, std::move(current), std::move(send));
    };
    needs.notificationsReceive = [this](const Bytes& data, const std::string& fingerprint, const Uuid& channel) {
        notifications_->receive(data, fingerprint, channel);
    };
    needs.clipboardReceive = [this](const ChannelPtr& channel, const Uuid& uuid, const nlohmann::json& value,
                                    ClipboardLink::Send send, ClipboardLink::Room room) {
        ClipboardLink* link = clipboardArea_->link();
        if (!link) return;
        const std::string fingerprint = channel->fingerprint();
        link->receive(fingerprint, uuid, value, std::move(send), std::move(room));
        clipboardArea_->state().channels[fingerprint].insert(channel->id());
    };
    needs.controlChannelEnded = [this](const std::string& fingerprint, const std::string& channelID) {
        if (const auto uuid = Uuid::parse(channelID)) {
            notifications_->disconnect(fingerprint, *uuid);
            if (ClipboardLink* link = clipboardArea_->link()) link->disconnect(fingerprint, *uuid);
        }
        if (auto known = clipboardArea_->state().channels.find(fingerprint);
            known != clipboardArea_->state().channels.end())
            known->second.erase(channelID);
    };
    // A browser kept for this cable takes the phone back when it is the same phone.
    needs.filesAdmitted = [this](const std::string& id, const ChannelPtr& channel) {
        const std::string fingerprint = channel->fingerprint();
        const auto held = filesArea_->entryState().usbManaged.find(id);
        if (held == filesArea_->entryState().usbManaged.end() || held->second->reconnectIdentity != fingerprint) return;
        std::string name = usbDisplayName(id);
        for (const auto& row : devices_->rows().get())
            if (row.id == fingerprint) name = row.displayName();
        held->second->reconnected(channel, name, std::nullopt);
    };
    needs.filesResponse = [this](const std::string& id, const nlohmann::json& value, const ChannelPtr& channel) {
        if (const auto held = filesArea_->entryState().usbManaged.find(id);
            held != filesArea_->entryState().usbManaged.end())
            held->second->receive(value, channel);
    };
    // The cable's browser stays open and keeps what it shows.
    needs.filesDisconnected = [this](const std::string& id) {
        if (const auto held = filesArea_->entryState().usbManaged.find(id);
            held != filesArea_->entryState().usbManaged.end())
            held->second->disconnected();
    };
    return CableArea::create(std::move(needs));
}

void BridgeModel::wireCable() {
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    auto& hooks = orchestration_.cable;
    hooks.candidates = [weak] {
        std::vector<CableCandidate> out;
        if (auto self = weak.lock())
            for (const auto& entry : *self->cableArea_->state().devices) out.push_back({entry.id, entry.present, entry.accessory});
        return out;
    };
    hooks.status = [weak](const std::string& id) -> std::optional<USBDeviceStatus> {
        auto self = weak.lock();
        if (!self) return std::nullopt;
        const auto found = self->cableArea_->state().states->find(id);
        if (found == self->cableArea_->state().states->end()) return std::nullopt;
        return found->second;
    };
    hooks.storeStatus = [weak](const std::string& id, const USBDeviceStatus& status) {
        if (auto self = weak.lock()) self->cableArea_->state().states.modify([&](auto& states) { states[id] = status; });
    };
    hooks.discoveryMessage = [weak] {
        auto self = weak.lock();
        return self ? *self->cableArea_->state().discoveryMessage : std::string();
    };
    hooks.selectAdmitted = [weak](const std::string& id, BridgeMode mode) {
        if (auto self = weak.lock()) self->cableArea_->selectAdmitted(id, mode);
    };
    hooks.activeFilesID = [weak]() -> std::optional<std::string> {
        auto self = weak.lock();
        return self ? *self->filesArea_->entryState().activeUSBFilesID : std::nullopt;
    };
    hooks.selectedID = [weak]() -> std::optional<std::string> {
        auto self = weak.lock();
        return self ? *self->cableArea_->state().selectedID : std::nullopt;
    };
    hooks.reconcileListeners = [weak] {
        if (auto self = weak.lock(); self && self->cableArea_->state().listeners) self->cableArea_->state().listeners->reconcile();
    };

    auto& compatibility = compatibilityArea_->state();
    compatibility.usbDevices = [weak] {
        std::vector<PeerCompatibilityState::CableCandidate> out;
        if (auto self = weak.lock())
            for (const auto& entry : *self->cableArea_->state().devices) out.push_back({entry.id, entry.present, entry.model});
        return out;
    };
    compatibility.cableOwner = [weak](const std::string& id) -> std::optional<std::string> {
        auto self = weak.lock();
        return self ? self->cableOwner(id) : std::nullopt;
    };
    compatibility.usbStopping = [weak](const std::string& id) {
        auto self = weak.lock();
        return self && self->usbStatus(id).stopping;
    };

    cableBase_->install();
    cableArea_->state().pairingObserver =
        localArea_->state().pairing.observe([weak](const std::shared_ptr<LocalPairingController>& pairing) {
            if (auto self = weak.lock()) self->cableBase_->pairingChanged(pairing);
        });
    cableArea_->install();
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
