// The cable mode sessions: the area made with what it asks of the model, the phone's features on
// the cable as the model answers them, and the camera lane a run on the cable opens.
#include "app/cable/CableArea.h"
#include "app/camera/area/UsbCameraLaneHandle.h"
#include "app/model/BridgeModel.h"
#include "app/model/ModelFacts.h"
#include "app/link/ControlChannels.h"
#include "app/peer-compatibility/PeerCompatibility.h"
#include "app/orchestration/cable-sessions/CableModeSessions.h"
#include "app/orchestration/display-modes/DisplayModes.h"
#include "app/orchestration/mode-switch/ModeSwitchArea.h"
#include "app/orchestration/mode-resume/ModeResume.h"
#include "app/orchestration/session-releases/SessionReleases.h"
#include "app/sleep-wake/SleepWake.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril {

CableModeSessions& BridgeModel::cableSessions() const { return *cableSessions_; }

CableSessionFeatures::Features BridgeModel::Adapters::ModelCableSessionFeatures::features(const std::string& id) const {
    const auto set = model_.compatibilityArea_->cableFeatures(id);
    Features features;
    features.owner = set.owner;
    features.features = set.features;
    features.source = set.source;
    return features;
}

void BridgeModel::Adapters::ModelCableSessionFeatures::inUse(const std::string& id,
                                                             const std::set<std::string>& features) {
    model_.compatibilityArea_->state().usbSessionFeatures[id] = features;
}

void BridgeModel::Adapters::ModelCableSessionFeatures::forgotten(const std::string& id) {
    model_.compatibilityArea_->state().usbSessionFeatures.erase(id);
    model_.compatibilityArea_->state().usbAuthenticated.erase(id);
    model_.compatibilityArea_->state().usbAuthenticatedAt.erase(id);
}

void BridgeModel::Adapters::ModelCableSessionFeatures::watchPointer() { model_.compatibilityArea_->watchPointerSide(); }

bool BridgeModel::Adapters::ModelCableSessionFeatures::upgradeEnded(const std::string& id) {
    return model_.compatibilityArea_->state().cableUpgrades.ended(id);
}

void BridgeModel::Adapters::ModelCableSessionFeatures::upgradeRestarting(const std::string& device, BridgeMode mode) {
    model_.modeResume_->intents().modify([&](ModeIntents& intents) {
        CableFeatureUpgrade::keepIntent(intents, device, rawValue(mode), model_.uptime());
    });
    model_.modeResume_->attemptStarted(device);
}

std::shared_ptr<CableModeSessions> BridgeModel::makeCableSessions() {
    CableModeSessions::Services services{environment_.main, defaults(), sessions_.owner, sessions_.cable,
                                         orchestration_.flowSoundNotice, *sleepArea_, adapters_->sessionLedger,
                                         adapters_->cableFacts, *channelsArea_, *modeSwitch_, *displayModesArea_,
                                         adapters_->modePauses, adapters_->reservations, adapters_->cableModeCamera,
                                         adapters_->cableSessionLanes, adapters_->cableSessionFeatures, *modeSwitch_,
                                         adapters_->cableRoutes, adapters_->screenAccess};
    // The area lives inside the model and goes with it, so its services may hold the model plainly.
    services.wallNow = [this] { return wallNow(); };
    services.uptime = [this] { return uptime(); };


    services.answeringLink = [this](const std::string& id) -> ChannelPtr {
        if (const auto owner = cableOwner(id)) {
            const auto found = channelsArea_->state().current.find(*owner);
            if (found != channelsArea_->state().current.end() && readsOutcomes(found->second)) return found->second;
        }
        return nullptr;
    };

    services.probeLink = [this](const std::string& route) { channelsArea_->probe(route, [](bool) {}); };

    services.mergeStopEnded = [this](const std::string& token) { orchestration_.mergeStops.erase(token); };

    services.record = [this](const std::string& category, const std::string& message) { record(category, message); };
    return std::make_shared<CableModeSessions>(std::move(services));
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

}  // namespace tandril
