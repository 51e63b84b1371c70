// The sleep and wake area's hook-up: the cables', the account route's and the local route's sleep
// it takes, what sleeping and waking do to the files, the links, the sessions and the rows; the
// phones' manifests it takes (app/sleep-wake). The camera roster.
#include "app/model/BridgeModel.h"
#include "app/model/ModelFacts.h"
#include "app/devices/Devices.h"
#include "app/account-route/AccountRoute.h"
#include "app/local-link/LocalRoute.h"
#include "app/link/ControlChannels.h"
#include "app/cable/CableArea.h"
#include "app/device-files/DeviceFiles.h"
#include "app/peer-compatibility/PeerCompatibility.h"
#include "app/orchestration/mac-back/MacBackBeacons.h"

#include "app/diagnostics/AppDiagnostics.h"
#include "app/peer-compatibility/PeerCompatibility.h"
#include "app/sessions/DeviceSession.h"
#include "app/sleep-wake/SleepWake.h"

namespace tandril {

std::shared_ptr<SleepWake> BridgeModel::makeSleep() {
    SleepWake::Services services{environment_.main, *channelsArea_,     adapters_->cableSleep, *channelsArea_,
                                 *compatibilityArea_, *accountArea_, *localArea_};
    // The area lives inside the model and goes with it, so its services may hold the model plainly.
    services.terminating = [this] { return terminating_; };
    services.hostSleeping = [this](bool sleeping) { setHostSleeping(sleeping); };
    services.filesWillSleep = [this] { filesArea_->willSleep(); };
    services.camerasSleep = [this] {
        if (camera_) camera_->hostWillSleep();
    };
    services.stopSessions = [this](bool displayOnly) {
        for (const auto& key : sessions_.network.keys()) {
            const auto session = sessions_.network[key];
            if (!session || !*session) continue;
            if (!displayOnly) {
                (*session)->requestStop(SessionCause::macAsleep);
                continue;
            }
            if ((*session)->mode() == BridgeMode::remote) continue;
            (*session)->requestStop(SessionCause::macAsleep);
            update(key, [](DeviceRow& row) {
                row.enabled = false;
                row.connected = false;
                row.message = "Your Mac\u2019s screen went to sleep. Start again after it wakes.";
            });
        }
    };
    services.rowsAsleep = [this] {
        devices_->rows().modify([](std::vector<DeviceRow>& rows) {
            for (auto& row : rows) {
                row.enabled = false;
                row.connected = false;
                row.available = false;
                row.message = "Mac asleep \u00b7 reconnect after wake";
            }
        });
    };
    services.resume = [this](bool displayOnly) { resumeAfterWake(displayOnly); };
    return std::make_shared<SleepWake>(std::move(services));
}

void BridgeModel::setHostSleeping(bool sleeping) { hostSleeping_ = sleeping; }

void BridgeModel::publishCameraRoster() {
    const auto entries = camera_->rosterEntries();
    const double now = wallNow();
    auto& state = camera_->state();
    if (entries == state.cameraRosterLast && now - state.cameraRosterWrittenAt < 5) return;
    if (entries != state.cameraRosterLast) {
        std::string listed;
        for (const auto& entry : entries) {
            if (!listed.empty()) listed += ", ";
            listed += entry.name + " " + entry.key.substr(0, 8);
        }
        record("camera", "cameras listed for camera apps: " + listed);
    }
    const bool delivered = camera_->deliverRoster(entries);
    if (!delivered && state.cameraRosterSendLogged != true) {
        record("camera",
               "camera list not delivered to the camera extension yet (no Tandril camera listed, or an older extension)");
    }
    state.cameraRosterSendLogged = !delivered;
    state.cameraRosterLast = entries;
    state.cameraRosterWrittenAt = delivered ? now : 0;
}

// ---- What other layers do here; each leaves one line until it joins the model ----

void BridgeModel::resumeAfterWake(bool displayOnly) {
    if (!displayOnly) macBackArea_->announce(MacBackTrigger::wake);
    linkEvent(displayOnly ? LinkEvent::screensWoke : LinkEvent::macWoke);
}


}  // namespace tandril
