// The device files area's hook-up: the device directory, the channel directory, this computer's
// state, the cable's facts and actions it takes, the cable's side of a transfer, the compatibility
// layer and resuming a paused connection.
#include <algorithm>

#include "app/device-files/DeviceFiles.h"
#include "app/model/BridgeModel.h"
#include "app/model/ModelFacts.h"
#include "app/local-link/LocalRoute.h"
#include "app/devices/Devices.h"
#include "app/device-permissions/DevicePermissions.h"
#include "app/cable/CableArea.h"
#include "app/peer-compatibility/PeerCompatibility.h"
#include "app/sleep-wake/SleepWake.h"
#include "app/usb/CableTransportController.h"
#include "pairing/LocalPairingController.h"

namespace tandril {

std::shared_ptr<DeviceFiles> BridgeModel::makeFiles() {
    DeviceFiles::Services services{environment_.main, adapters_->deviceDirectory, *channelsArea_,
                                   *sleepArea_,       adapters_->cableFacts,      adapters_->cableActions};
    // The area lives inside the model and goes with it, so its services may hold the model plainly.
    services.cableTransport = [this](const std::optional<std::string>& usbID) {
        return CableTransportController::create(cableArea_->state().executable, usbID, cableArea_->state().environment);
    };
    services.freeCable = [this](const std::optional<std::string>& usbID, std::function<void()> then) {
        if (!cableArea_->state().listeners) {
            environment_.main.async(std::move(then));
            return;
        }
        // The transfer starts as soon as the pool has let the cable go, before the pool looks at
        // the cable again: a stored transfer keeps it from re-arming the cable's listener.
        cableArea_->state().listeners->free(usbID, std::move(then));
    };
    services.compatibility = [this](AppCompatibility::Feature feature, const std::string& peerID) {
        return compatibilityArea_->compatibilityResolution(feature, peerID);
    };
    services.showCompatibilityHelp = [this](AppCompatibility::Feature feature, const std::string& peerID) {
        compatibilityArea_->showCompatibilityHelp(feature, peerID, true);
    };
    services.resumeConnection = [this](const std::string& fingerprint) { devices_->toggleLocalConnection(fingerprint); };
    services.resumePausedPeer = [this](const std::string& fingerprint) {
        const auto pairing = localArea_->state().pairing.get();
        if (!pairing) return;
        const auto& peers = pairing->peers.get();
        const auto peer = std::find_if(peers.begin(), peers.end(),
                                       [&](const TrustedConnectionPeer& p) { return p.fingerprint == fingerprint; });
        if (peer != peers.end() && peer->isPaused()) pairing->setPaused(fingerprint, false);
    };
    // Nothing when the phone never reported its permissions.
    services.openAllFilesOnAndroid = [this](const std::string& fingerprint, const std::optional<std::string>& usbID) {
        permissions_->openOnAndroid(PermissionID::androidAllFiles, fingerprint, usbID);
    };
    return DeviceFiles::create(std::move(services));
}


}  // namespace tandril
