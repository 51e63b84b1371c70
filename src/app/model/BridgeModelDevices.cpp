// The devices area's hook-up: the interfaces it reads (the channel directory, the session routes,
// the account and local routes' facts, the session ledger, the phones' USB host reports, the kept
// features, the notifications' devices), what it asks of the model (what forgetting clears).
#include <algorithm>

#include "app/compatibility/CableFlowFeatures.h"
#include "app/device-permissions/DevicePermissions.h"
#include "app/model/BridgeModel.h"
#include "app/model/ModelFacts.h"
#include "app/link/ControlChannels.h"
#include "app/local-link/LocalRoute.h"
#include "app/notifications/NativeNotifications.h"
#include "app/peer-compatibility/PeerCompatibility.h"
#include "app/orchestration/mac-back/MacBackBeacons.h"
#include "app/orchestration/mode-pause/ModePause.h"

#include "app/devices/Devices.h"
#include "app/orchestration/mode-switch/ModeSwitchArea.h"
#include "pairing/LocalPairingController.h"

namespace tandril {

std::unique_ptr<Devices> BridgeModel::makeDevices() {
    // The area lives inside the model and is destroyed with it, so its services may hold the model
    // plainly; they are called only after the model is built.
    Devices::Services services{environment_.main, *environment_.defaults, *channelsArea_,  *modeSwitch_,
                               adapters_->accountFacts,     *localArea_,       adapters_->sessionLedger, adapters_->cableHostReports,
                               *channelsArea_,    *compatibilityArea_,      *notifications_};
    services.remembered = [this]() -> RememberedDeviceAssociations& { return *remembered_; };
    services.settingsCleared = [this] {
        if (modePause_) modePause_->reload();
    };
    services.removeConnection = [this](const std::string& fingerprint) { removeConnection(fingerprint); };
    services.forgetCableFeatures = [this](const std::vector<std::string>& usbIDs) {
        CableFlowFeatures::forget(usbIDs, defaults());
    };
    services.keepCameraPeers = [this](const std::set<std::string>& known) {
        if (camera_) camera_->keepPeers(known);
    };
    services.registerCameraSwitches = [this](const std::set<std::string>& known) {
        if (!permissions_) return;
        // Only a device without a switch changes the switches (and is saved and heard).
        const auto& persisted = permissions_->cameraSwitches().persisted;
        if (std::all_of(known.begin(), known.end(), [&](const std::string& key) { return persisted.count(key) > 0; })) return;
        permissions_->changeCameraSwitches([&](CameraSwitches& switches, UserDefaults* store) { switches.registerPaired(known, store); });
    };
    services.pruneCameraSwitches = [this](const DeviceSettingsCleanup::Keeping& keeping) {
        if (!permissions_) return;
        std::set<std::string> kept;
        const auto& persisted = permissions_->cameraSwitches().persisted;
        for (const auto& [key, on] : persisted)
            if (!keeping.clears(key)) kept.insert(key);
        // Only a switch that goes changes the switches (and is saved and heard).
        if (kept.size() == persisted.size()) return;
        permissions_->changeCameraSwitches([&](CameraSwitches& switches, UserDefaults* store) { switches.prune(kept, store); });
    };

    services.rememberedDevicesChanged = [this] { rememberedDevicesChanged(); };
    services.forgotten = [this](const std::string& fingerprint) {
        macBackArea_->forget(fingerprint);
        if (permissions_ && permissions_->cameraSwitches().persisted.count(fingerprint))
            permissions_->changeCameraSwitches(
                [&](CameraSwitches& switches, UserDefaults* store) { switches.forget(fingerprint, store); });
    };
    services.wallNow = [this] { return wallNow(); };
    services.backgroundReport = [this](const std::string& fingerprint, BridgeMode mode,
                                       std::optional<SessionCause> cause) {
        backgroundReported(fingerprint, mode, cause);
    };
    return std::make_unique<Devices>(std::move(services));
}

}  // namespace tandril
