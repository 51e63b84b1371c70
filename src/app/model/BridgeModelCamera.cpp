// The phone camera's hook-up: the camera area made with what it asks of the model (devices,
// channels, switches, sleep and quitting, the cable as the model's cable code knows it), and the
// model's camera entries forwarded to it.
#include <unistd.h>

#include "app/cable/CableArea.h"
#include "app/camera/area/CameraPresenceProbe.h"
#include "app/camera/area/SessionCameraRuns.h"
#include "app/camera/setup/CameraAttachWatcher.h"
#include "app/camera/setup/CameraLaunchCheck.h"
#include "app/model/BridgeModel.h"
#include "app/orchestration/cable-sessions/CableModeSessions.h"
#include "app/sessions/BridgeMode.h"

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

void BridgeModel::makeCamera() {
    CameraArea::Services services{main(), defaults(), nullptr};
    services.devices = [this] {
        std::vector<CameraDeviceFacts> facts;
        for (const auto& row : status_.devices.get())
            facts.push_back({row.id, row.displayName(), row.available, row.cameraSupported, linkedByCable(row.id)});
        return facts;
    };
    services.channelIsUp = [this](const std::string& id) { return channelsArea_->current(id) != nullptr; };
    services.send = [this](const std::string& id, const nlohmann::json& message) {
        if (const auto channel = channelsArea_->current(id)) channel->send(message);
    };
    services.setCameraSupported = [this](const std::string& id, bool supported) {
        update(id, [supported](DeviceRow& row) { row.cameraSupported = supported; });
    };
    services.switchOn = [this](const std::string& id) { return cameraSwitches().isOn(id); };
    services.readiness = [this] { return cameraPhoneReadiness(); };
    services.cameraRevision = [this](const std::optional<std::string>& peer) { return cameraRevision(peer); };
    services.publishRoster = [this] { publishCameraRoster(); };
    services.changed = [this] { cameraChanges_ = cameraChanges_.get() + 1; };
    services.hostSleeping = [this] { return hostSleeping(); };
    services.terminating = [this] { return lifecycle_.terminating; };
    services.selectedUSBID = [this] { return cable().selectedID.get(); };
    services.cableOwner = [this](const std::string& id) { return cableOwner(id); };
    services.usbDisplayName = [this](const std::string& id) { return usbDisplayName(id); };
    const auto candidate = [this](const std::string& id) -> std::optional<CableCandidate> {
        for (const auto& device : usbDevices())
            if (device.id == id) return device;
        return std::nullopt;
    };
    services.usbListed = [candidate](const std::string& id) { return candidate(id).has_value(); };
    services.usbPresent = [candidate](const std::string& id) {
        const auto device = candidate(id);
        return device && device->present;
    };
    services.modeSessionRecorded = [this](const std::string& id) { return sessions_.cable[id].has_value(); };
    services.usbStopping = [this](const std::string& id) { return usbStatus(id).stopping; };
    services.modeTitle = [this](const std::string& id) { return title(usbStatus(id).mode); };
    services.cableBase = [this](const std::string& id) { return cable().bases.contains(id); };
    services.cableBaseWanted = [this](const std::string& id) {
        const auto* device = cableArea_->device(id);
        return device && cableArea_->baseWanted(*device);
    };
    services.cameraLaneFeature = [this](const std::string& id) { return cableFeatures(id).cameraLane(); };
    services.cableFilesBusy = [this](const std::string& id) {
        const auto active = orchestration_.cable.activeFilesID ? orchestration_.cable.activeFilesID() : std::nullopt;
        return active == id && filesBusy(usbFilesKey);
    };
    services.listenersIdle = [this] {
        return !cable().listeners || (cable().listeners->listeningIDs().empty() && cable().listeners->holds() == 0);
    };
    services.reconcileListeners = [this] { reconcileUSBRequestListeners(); };
    services.freeCable = [this](const std::optional<std::string>& id, std::function<void()> then) {
        cableSessions_->freeCable(id, std::move(then));
    };
    services.setUSBStatusMessage = [this](const std::string& id, const std::string& text) {
        updateUSB(id, [text](USBDeviceStatus& status) { status.message = text; });
    };
    services.busyElsewhere = [this] {
        return sessions_.network.count() > 0 || sessions_.cable.count() > 0 || !files_.sessions.empty();
    };
    cameraLaunch_ = CameraLaunchCheck::create(
        main(), {[] { return CameraPresenceProbe::present(ownExecutable()); },
                 [] { return CameraPresenceProbe::viewers(ownExecutable()); }});
    services.freshProcessPresent = [this] { return cameraLaunch_->present(); };
    services.freshProcessViewers = [this] { return cameraLaunch_->viewers(); };
    services.relaunch = [] { return CameraRelaunch::launch(ownExecutable(), static_cast<int>(getpid())); };
    services.makeWifiRun = SessionCameraRuns::wifiMaker(main());
    services.makeCableRun = SessionCameraRuns::cableMaker(main(), [this](const std::string& usbID) {
        return CableTransportController::create(cable().executable, usbID, cable().environment);
    });
    services.makeLaneRun = SessionCameraRuns::laneMaker(main());
    camera_ = CameraArea::create(std::move(services));
    compatibility_.cameraExtensionAvailable = [this] { return camera_->extensionAvailable(); };
    if (!orchestration_.cable.activeCameraID)
        orchestration_.cable.activeCameraID = [this] { return camera_->state().activeUSBCameraID; };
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
        if (!checked || lifecycle_.terminating) return;
        checked->updateInstalledIfNewer();
        checked->restoreStuckUpdate();
    });
}

void BridgeModel::setCameraSwitch(const std::string& id, bool on) {
    CameraSwitchEffect effect;
    changeCameraSwitches([&](CameraSwitches& switches, UserDefaults* store) { effect = switches.set(id, on, store); });
    record("camera", "device=" + id.substr(0, 8) + " camera switch " + (on ? "on" : "off"));
    applyCameraSwitchEffect(id, effect, true);
}

void BridgeModel::stopCamera(const std::string& fingerprint, std::uint8_t reason) {
    camera_->stopCamera(fingerprint, reason);
}

void BridgeModel::receiveCamera(const ChannelPtr& channel, const Bytes& data, const Uuid& epoch) {
    if (!channelsArea_->isCurrent(channel, epoch)) return;
    camera_->receive(channel->fingerprint(), cameraChannelUuid(channel->id()), data);
}

std::vector<CameraRosterEntry> BridgeModel::cameraRosterEntries() const { return camera_->rosterEntries(); }

bool BridgeModel::deliverCameraRoster(const std::vector<CameraRosterEntry>& entries) {
    return camera_->deliverRoster(entries);
}

}  // namespace tandril
