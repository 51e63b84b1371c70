// The cable base link's hook-up (app/cable): what the phone's link over the cable asks of the
// model (the channels, the cable proof, the camera's lanes, the session requests), and the entries
// onto the base link's rules the cable area keeps (facts, run kind, declines, notes, invitation).
#include "app/cable/CableArea.h"
#include "app/cable/CableBaseLink.h"
#include "app/camera/area/CameraArea.h"
#include "app/model/BridgeModel.h"
#include "pairing/LocalPairingController.h"

namespace tandril {

std::shared_ptr<CableBaseLink> BridgeModel::makeCableBaseLink() {
    CableBaseLink::Services services{environment_.main, environment_.control};
    // The base link lives inside the model and goes with it, so its services may hold the model plainly.
    services.pairing = [this] { return local_.pairing.get(); };
    services.owner = [this](const std::string& id) { return cableOwner(id); };
    services.displayName = [this](const std::string& id) { return usbDisplayName(id); };
    services.epoch = [this] { return local_.epoch; };
    services.current = [this](const Uuid& epoch) { return isCurrent(epoch); };
    services.wireServer = [this](ControlServer& server, const Uuid& epoch) { wire(server, epoch); };
    services.linkConnected = [this](const ChannelPtr& channel, const std::string& id, const Uuid& epoch) {
        channels_.cableLinks[channel->id()] = id;
        connected(channel, epoch);
    };
    services.carriesLink = [this](const ChannelPtr& channel) { return channels_.cableLinks.count(channel->id()) > 0; };
    services.receive = [this](const ChannelPtr& channel, const nlohmann::json& value, const Uuid& epoch) {
        receive(channel, value, epoch);
    };
    services.receiveNotification = [this](const ChannelPtr& channel, const Bytes& data, const Uuid& epoch) {
        receiveNotification(channel, data, epoch);
    };
    services.disconnected = [this](const ChannelPtr& channel, const Uuid& epoch) { disconnected(channel, epoch); };
    services.linkRoute = [this](const std::string& fingerprint) -> std::optional<CableBaseLinkPolicy::Route> {
        const auto held = channels_.current.find(fingerprint);
        if (held == channels_.current.end()) return std::nullopt;
        return channels_.cableLinks.count(held->second->id()) ? CableBaseLinkPolicy::Route::cable
                                                              : CableBaseLinkPolicy::Route::wifi;
    };
    services.wifiLinked = [this](const std::string& fingerprint) { return wifiChannel(fingerprint) != nullptr; };
    services.rememberProof = [this](const std::string& id, const std::string& fingerprint,
                                    const std::set<std::string>& allowed) {
        return identities_.remembered->rememberUSBProof(id, fingerprint, allowed);
    };
    services.provenChanged = [this] { rememberedDevicesChanged(); };
    services.replaceEarlier = [this](const std::string& fingerprint) {
        if (const auto& pairing = *local_.pairing) pairing->replaceEarlier(fingerprint, identities_.remembered->cableSuccessor());
    };
    services.cameraRevision = [this](const std::string& fingerprint) { return cameraRevision(fingerprint); };
    services.virtualCameraAvailable = [this] { return camera_->extensionAvailable(); };
    services.openCameraLane = [this](const std::string& id, USBMuxControlRoute& route) {
        return openCameraLane(id, route);
    };
    services.cameraLaneEnded = [this](const std::string& id, const std::shared_ptr<CameraLaneHandle>& lane) {
        if (camera_->laneRegistered(id, lane)) camera_->cameraLaneEnded(id, true);
    };
    services.cableCameraExists = [this] { return camera_->usbCameraOwned(); };
    services.startWaitingCamera = [this](const std::string& id) { camera_->startWaitingCameraOnOwnRun(id); };
    services.sessionRunning = [this](const std::string& id) { return sessions_.cable[id].has_value(); };
    services.admitRequest = [this](const std::optional<std::string>& tap, std::optional<int> sentTenths) {
        return admitAndroidRequest(tap, sentTenths, "usb");
    };
    services.receiveRequest = [this](const std::string& id, AndroidSessionMode mode,
                                     const std::optional<std::string>& tap) { receiveUSBRequest(id, mode, tap); };
    services.reconcileListeners = [this] { reconcileUSBRequestListeners(); };
    return CableBaseLink::create(std::move(services), cableArea_);
}

void BridgeModel::cableBaseExited(const std::string& id, const std::shared_ptr<USBRequestListener>& listener) {
    cableBase_->exited(id, listener);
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

}  // namespace tandril
