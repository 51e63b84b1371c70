// The phone camera's hook-up: the camera area made with the interfaces it reads (the device
// directory, the channel directory, the camera switches, this computer's state, the cable's facts,
// the agreed camera revisions, the session ledger), the model's answers to what it asks the cables
// to do and to what a fresh process sees, what else it asks of the model; the camera setup at
// launch and the camera switch a user sets.
#include <unistd.h>

#include <utility>

#include "app/cable/CableArea.h"
#include "app/camera/area/CameraPresenceProbe.h"
#include "app/camera/area/SessionCameraRuns.h"
#include "app/camera/setup/CameraAttachWatcher.h"
#include "app/camera/setup/CameraLaunchCheck.h"
#include "app/device-permissions/DevicePermissions.h"
#include "app/link/ControlChannels.h"
#include "app/model/BridgeModel.h"
#include "app/model/ModelFacts.h"
#include "app/device-files/DeviceFiles.h"
#include "app/orchestration/cable-sessions/CableModeSessions.h"
#include "app/peer-compatibility/PeerCompatibility.h"
#include "app/sessions/BridgeMode.h"
#include "app/sleep-wake/SleepWake.h"

namespace tandril {

namespace {

Uuid cameraChannelUuid(const std::string& id) { return Uuid::parse(id).value_or(Uuid{}); }

// The app's own binary, which answers the camera probes' arguments. A program that only embeds the
// model (a test program) has no such entry: run with a probe's argument it would start over as
// itself, and each copy would probe again, so it has none to run.
std::string ownExecutable() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.filename() != "Tandril") return {};
    return path.string();
}

}  // namespace

bool BridgeModel::Adapters::ModelFreshCameraProcess::present() { return model_.cameraLaunch_->present(); }

std::optional<int> BridgeModel::Adapters::ModelFreshCameraProcess::viewers() { return model_.cameraLaunch_->viewers(); }

bool BridgeModel::Adapters::ModelFreshCameraProcess::relaunch() {
    return CameraRelaunch::launch(ownExecutable(), static_cast<int>(getpid()));
}

void BridgeModel::makeCamera() {
    CameraArea::Services services{main(), defaults(), nullptr, adapters_->deviceDirectory, *channelsArea_,
                                  *permissions_, *sleepArea_, adapters_->cableFacts, *compatibilityArea_,
                                  adapters_->cableActions, adapters_->sessionLedger, adapters_->freshCamera};
    services.publishRoster = [this] { publishCameraRoster(); };
    services.changed = [this] {
        // Setup's Camera Extension row follows the camera being installed, or under repair, at
        // once rather than at its next look (the checklist only reads the area), before the views
        // hear of the change.
        if (camera_ && permissions_) {
            const bool installed = camera_->extensionInstalled();
            if (installed != std::exchange(cameraInstalled_, installed)) permissions_->macSetup().refresh();
        }
        cameraChanges_ = cameraChanges_.get() + 1;
    };
    services.filesBusy = [this] { return !filesArea_->state().sessions.empty(); };
    cameraLaunch_ = CameraLaunchCheck::create(
        main(), {[] { return CameraPresenceProbe::present(ownExecutable()); },
                 [] { return CameraPresenceProbe::viewers(ownExecutable()); }});
    services.makeWifiRun = SessionCameraRuns::wifiMaker(main());
    services.makeCableRun = SessionCameraRuns::cableMaker(main(), [this](const std::string& usbID) {
        return CableTransportController::create(cableArea_->state().executable, usbID, cableArea_->state().environment);
    });
    services.makeLaneRun = SessionCameraRuns::laneMaker(main());
    camera_ = CameraArea::create(std::move(services));
    compatibilityArea_->state().cameraExtensionAvailable = [this] { return camera_->extensionAvailable(); };
}

void BridgeModel::startCameraSetup(std::shared_ptr<CameraSystem> system, std::shared_ptr<CameraExtensionHost> host,
                                   std::function<bool(const CameraExtensionInstaller::Alert&)> confirm,
                                   std::function<void()> quitApp) {
    camera_->setCameraSystem(std::move(system));
    camera_->setQuit(std::move(quitApp));
    auto installer = CameraExtensionInstaller::create(main(), environment_.defaults, std::move(host));
    installer->confirm = std::move(confirm);
    camera_->wireInstaller(installer);
    camera_->wireAttachWatcher(CameraAttachWatcher::create(main(), environment_.defaults));
    // The update check and the stuck-update record each ask what a fresh process sees, which is a
    // child process apiece: they run once both answers are in, after the launch has gone on.
    cameraLaunch_->start([this, weak = std::weak_ptr(installer)] {
        const auto checked = weak.lock();
        if (!checked || terminating_) return;
        checked->updateInstalledIfNewer();
        checked->restoreStuckUpdate();
        // The autostart entry started the program at login; from the launch on, the app keeps it.
        checked->keepRunning();
    });
}

void BridgeModel::setCameraSwitch(const std::string& id, bool on) {
    CameraSwitchEffect effect;
    permissions_->changeCameraSwitches([&](CameraSwitches& switches, UserDefaults* store) { effect = switches.set(id, on, store); });
    record("camera", "device=" + id.substr(0, 8) + " camera switch " + (on ? "on" : "off"));
    permissions_->applyCameraSwitchEffect(id, effect, true);
}

void BridgeModel::receiveCamera(const ChannelPtr& channel, const Bytes& data, const Uuid& epoch) {
    if (!channelsArea_->isCurrent(channel, epoch)) return;
    camera_->receive(channel->fingerprint(), cameraChannelUuid(channel->id()), data);
}

}  // namespace tandril
