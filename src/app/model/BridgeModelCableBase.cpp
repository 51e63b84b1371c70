// The cable base link's hook-up (app/cable): the cable's facts, the channel directory, the channel
// intake and the camera's lanes it takes, the cable proof and the session requests; whether a
// phone's current channel came by its cable.
#include "app/cable/CableArea.h"
#include "app/cable/CableBaseLink.h"
#include "app/camera/area/CameraArea.h"
#include "app/model/BridgeModel.h"
#include "app/model/ModelFacts.h"
#include "app/local-link/LocalRoute.h"
#include "app/orchestration/cable-sessions/CableModeSessions.h"
#include "pairing/LocalPairingController.h"

namespace tandril {

std::shared_ptr<CableBaseLink> BridgeModel::makeCableBaseLink() {
    CableBaseLink::Services services{environment_.main, environment_.control,     adapters_->cableFacts,
                                     *channelsArea_,    adapters_->channelIntake, adapters_->cableCameraLanes};
    // The base link lives inside the model and goes with it, so its services may hold the model plainly.
    services.pairing = [this] { return localArea_->state().pairing.get(); };
    services.rememberProof = [this](const std::string& id, const std::string& fingerprint,
                                    const std::set<std::string>& allowed) {
        return remembered_->rememberUSBProof(id, fingerprint, allowed);
    };
    services.provenChanged = [this] { rememberedDevicesChanged(); };
    services.replaceEarlier = [this](const std::string& fingerprint) {
        if (const auto& pairing = *localArea_->state().pairing)
            pairing->replaceEarlier(fingerprint, remembered_->cableSuccessor());
    };
    services.admitRequest = [this](const std::optional<std::string>& tap, std::optional<int> sentTenths) {
        return cableSessions_->admitRequest(tap, sentTenths, "usb");
    };
    services.receiveRequest = [this](const std::string& id, AndroidSessionMode mode,
                                     const std::optional<std::string>& tap) {
        cableSessions_->receiveRequest(id, mode, tap);
    };
    services.reconcileListeners = [this] { reconcileUSBRequestListeners(); };
    return CableBaseLink::create(std::move(services), cableArea_);
}

bool BridgeModel::linkedByCable(const std::optional<std::string>& peer) const {
    if (!peer) return false;
    const auto held = channelsArea_->state().current.find(*peer);
    return held != channelsArea_->state().current.end() &&
           channelsArea_->state().cableLinks.count(held->second->id()) > 0;
}

}  // namespace tandril
