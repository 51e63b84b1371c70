// The camera area: setup answers, the control channels' camera messages, the network camera, why a
// camera cannot start, and each device's camera stops.
#include "app/camera/area/CameraArea.h"

#include <algorithm>

#include "app/facts/CableFacts.h"
#include "app/camera/area/FreshCameraProcess.h"
#include "app/camera/receive/CameraFrameOutput.h"
#include "app/camera/session/CameraSession.h"
#include "app/camera/session/CameraTexts.h"
#include "app/camera/area/CameraSetupAnswers.h"
#include "app/camera/setup/CameraAttachWatcher.h"
#include "app/camera/setup/CameraExtensionInstaller.h"
#include "app/camera/area/CameraSwitchFacts.h"
#include "app/facts/DeviceDirectory.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "app/link/ChannelDirectory.h"
#include "app/orchestration/SessionLedger.h"
#include "app/camera/area/CameraRevisions.h"
#include "app/facts/HostState.h"
#include "platform/defaults/SettingSaves.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {

namespace {

std::string shortID(const std::string& id) { return id.substr(0, 8); }

}  // namespace

std::shared_ptr<CameraArea> CameraArea::create(Services services) {
    return std::make_shared<CameraArea>(std::move(services));
}

CameraArea::CameraArea(Services services) : services_(std::move(services)) {
    state_.extensionMessage = "Enable the Mac camera once to make Android video available in camera apps.";
}

CameraArea::~CameraArea() {
    // Also when the watch reported it could not begin: it may have begun since, and its callback
    // holds this area's queue.
    if (services_.cameraSystem) services_.cameraSystem->unwatch();
}

void CameraArea::record(const std::string& line) const { AppDiagnostics::record("camera", line); }

double CameraArea::now() const { return services_.main.clock().now(); }

std::optional<CameraDeviceFacts> CameraArea::row(const std::string& id) const {
    const auto found = services_.devices.row(id);
    if (!found) return std::nullopt;
    return CameraDeviceFacts{id, found->name, found->available, found->cameraSupported, services_.channels.cableLinked(id)};
}

std::vector<CameraDeviceFacts> CameraArea::rows() const {
    std::vector<CameraDeviceFacts> facts;
    for (const auto& id : services_.devices.ids())
        if (auto found = row(id)) facts.push_back(std::move(*found));
    return facts;
}

std::string CameraArea::rowName(const std::string& id, const std::string& fallback) const {
    const auto found = row(id);
    return found ? found->displayName : fallback;
}

bool CameraArea::channelIsUp(const std::string& id) const { return services_.channels.linked(id); }
bool CameraArea::sleeping() const { return services_.host.hostSleeping(); }
bool CameraArea::quitting() const { return services_.host.terminating(); }
bool CameraArea::switchIsOn(const std::string& id) const { return services_.switches.switchOn(id); }

std::optional<std::string> CameraArea::owner(const std::optional<std::string>& usbID) const {
    if (!usbID) return std::nullopt;
    return services_.cable.owner(*usbID);
}

void CameraArea::announce() const {
    if (services_.changed) services_.changed();
}

void CameraArea::setCameraSystem(std::shared_ptr<CameraSystem> system) {
    requireMainQueue(services_.main);
    if (services_.cameraSystem) services_.cameraSystem->unwatch();
    listWatched_ = false;
    services_.cameraSystem = std::move(system);
}

void CameraArea::setRunMakers(decltype(Services::makeWifiRun) wifi, decltype(Services::makeCableRun) cable,
                              decltype(Services::makeLaneRun) lane) {
    requireMainQueue(services_.main);
    services_.makeWifiRun = std::move(wifi);
    services_.makeCableRun = std::move(cable);
    services_.makeLaneRun = std::move(lane);
}

void CameraArea::setQuit(std::function<void()> quit) {
    requireMainQueue(services_.main);
    services_.quit = std::move(quit);
}

// ---- Setup ----

bool CameraArea::extensionAvailable() const {
    if (installer_ && installer_->quiescing()) return false;
    return services_.cameraSystem && services_.cameraSystem->isPresent();
}

bool CameraArea::extensionInstalled() const {
    if (services_.cameraSystem && services_.cameraSystem->isPresent()) return true;
    // A camera under repair is not in place yet: its row offers the repair's next step.
    return installer_ && installer_->installed() && state_.recovery == CameraRecovery::Phase::none;
}

bool CameraArea::activating() const { return installer_ && installer_->awaitingCamera(); }

std::optional<std::string> CameraArea::installFailure() const {
    return installer_ ? installer_->installFailure() : std::nullopt;
}

std::optional<std::string> CameraArea::recoveryMessage() const {
    if (state_.recovery == CameraRecovery::Phase::restart &&
        state_.extensionMessage == CameraExtensionInstaller::restartFallbackMessage())
        return state_.extensionMessage;
    return CameraRecovery::message(state_.recovery);
}

void CameraArea::enableMacCamera() {
    requireMainQueue(services_.main);
    if (!installer_) return;
    using Phase = CameraRecovery::Phase;
    switch (state_.recovery) {
        case Phase::none: installer_->requestActivation(); break;
        case Phase::stuck: installer_->fixCamera(); break;
        case Phase::restart: installer_->restartMac(); break;
        case Phase::fixing:
        case Phase::waitingForList:
        case Phase::reopening: break;  // the flow is busy
    }
}

bool CameraArea::presentAfterUpdate() {
    requireMainQueue(services_.main);
    const auto fresh = [this] { return services_.fresh.present(); };
    if (installer_ && installer_->quiescing()) return fresh();
    if (extensionAvailable()) return true;
    if (fresh()) {
        if (attach_) attach_->check("after activation");
        return true;
    }
    return false;
}

void CameraArea::wireInstaller(std::shared_ptr<CameraExtensionInstaller> installer) {
    requireMainQueue(services_.main);
    installer_ = std::move(installer);
    installer_->setOwner(std::make_shared<CameraInstallerAnswers>(weak_from_this()));
    CameraReceiverLog::record() = [](const std::string& text) { AppDiagnostics::record("camera", text); };
    CameraSinkLog::record() = [](const std::string& text) { AppDiagnostics::record("camera", text); };
}

void CameraArea::wireAttachWatcher(std::shared_ptr<CameraAttachWatcher> watcher) {
    requireMainQueue(services_.main);
    attach_ = std::move(watcher);
    attach_->setOwner(std::make_shared<CameraAttachAnswers>(weak_from_this()));
}

bool CameraArea::watchCameraSystem() {
    if (listWatched_ || !services_.cameraSystem) return listWatched_;
    // Changes of the devices or their viewers: the attach watch looks again and the demand loop,
    // while it runs, takes one extra tick.
    std::weak_ptr<CameraArea> weak = weak_from_this();
    Queue& main = services_.main;
    listWatched_ = services_.cameraSystem->watch([weak, &main] {
        main.async([weak] {
            auto self = weak.lock();
            if (!self) return;
            if (self->attach_) self->attach_->deviceListChanged();
            if (self->state_.demandInterval > 0) self->requestDemandTick();
        });
    });
    return listWatched_;
}

void CameraArea::startAttach() {
    requireMainQueue(services_.main);
    if (!listWatched_ && !watchCameraSystem())
        record("camera device-list listener unavailable; relying on the presence check");
    if (attach_) attach_->start();
}

void CameraArea::relaunchForCamera() {
    requireMainQueue(services_.main);
    if (!services_.fresh.relaunch()) {
        record("relaunch for the camera failed to start");
        return;
    }
    std::weak_ptr<CameraArea> weak = weak_from_this();
    services_.main.async([weak] {
        if (auto self = weak.lock(); self && self->services_.quit) self->services_.quit();
    });
}

// ---- Control channels ----

void CameraArea::channelAdmitted(const std::string& fingerprint, const Uuid& channelID, bool isCable) {
    requireMainQueue(services_.main);
    peers_.erase(fingerprint);
    if (isCable) return;  // camera control is not exchanged on a cable's link
    peers_.emplace(fingerprint,
                   CameraControlPeerState(CameraControlChannel{channelID, fingerprint}, CameraControlRole::mac));
}

void CameraArea::channelRemoved(const std::string& fingerprint) {
    requireMainQueue(services_.main);
    peers_.erase(fingerprint);
}

void CameraArea::keepPeers(const std::set<std::string>& fingerprints) {
    requireMainQueue(services_.main);
    std::erase_if(peers_, [&](const auto& entry) { return !fingerprints.contains(entry.first); });
}

const CameraControlPeerState* CameraArea::peer(const std::string& fingerprint) const {
    const auto found = peers_.find(fingerprint);
    return found == peers_.end() ? nullptr : &found->second;
}

void CameraArea::receive(const std::string& fp, const Uuid& channelID, ByteView data) {
    requireMainQueue(services_.main);
    const auto found = peers_.find(fp);
    if (found == peers_.end() || found->second.channel().id != channelID) return;
    auto& peerState = found->second;
    std::optional<CameraControlMessage> message;
    try {
        message = CameraControlCodec::decode(data, CameraControlRole::android);
    } catch (const CameraControlError& error) {
        record(std::string("rx rejected ") + error.what());
        peerState.disable();
        services_.devices.markCameraSupported(fp, false);
        state_.cameraMessages[fp] = "Camera is unavailable on this connection. Update both devices and reconnect.";
        if (wifi_ && wifi_->channel() == peerState.channel()) wifi_->fail(CameraControlLeasePolicy::invalidSessionData, true);
        announce();
        return;
    }
    if (std::holds_alternative<CameraControlMessage::Capabilities>(message->body)) {
        record("rx capabilities");
        if (peerState.receiveCapabilities())
            services_.channels.send(fp, CameraControlMessage{CameraControlMessage::Capabilities{}}.json());
        services_.devices.markCameraSupported(fp, peerState.supportsCamera());
        if (services_.publishRoster) services_.publishRoster();
        return;
    }
    if (wifi_) wifi_->receive(*message, peerState.channel());
}

// ---- The network camera ----

bool CameraArea::cameraOwnedBy(const std::string& id) const { return wifi_ && wifi_->channel().fingerprint == id; }

bool CameraArea::cameraCanStart(const std::string& id) { return !cameraBlockReason(id).has_value(); }

bool CameraArea::cameraCanStop(const std::string& id) const { return cameraOwnedBy(id) && wifi_->canStop(); }

bool CameraArea::cameraCanSwitch(const std::string& id) const {
    if (!cameraOwnedBy(id) || !wifi_->capturing()) return false;
    const auto revision = services_.revisions.cameraRevision(id);
    return revision >= switchRevision;
}

std::optional<std::string> CameraArea::cameraBlockReason(const std::string& id) {
    requireMainQueue(services_.main);
    const auto name = rowName(id, "this device");
    std::optional<std::string> answer;
    const auto* peerState = peer(id);
    if (!extensionAvailable()) {
        answer = state_.extensionMessage;
    } else if (!switchIsOn(id)) {
        answer = CameraPhoneStates::offDetail(name);
    } else if (sleeping()) {
        answer = "Camera starts when this Mac is awake.";
    } else if (wifi_ && wifi_->channel().fingerprint != id) {
        answer = "Camera is in use by " + rowName(wifi_->channel().fingerprint, "another device") + ".";
    } else if (wifi_) {
        answer = "Camera is starting.";
    } else if (usb_) {
        answer = "Camera is in use over a USB cable.";
    } else if (!services_.channels.linked(id)) {
        answer = "Camera starts when " + name + " connects.";
    } else if (!peerState || !peerState->supportsCamera()) {
        answer = name + " hasn’t offered its camera on this connection. Disconnect Wi‑Fi and connect again.";
    }
    const auto logged = blockLogged_.find(id);
    if (logged != blockLogged_.end() && logged->second == answer) return answer;
    blockLogged_[id] = answer;
    std::string line = answer ? "start blocked" : "start available";
    line += " device=" + shortID(id) + " peer=";
    if (peerState) {
        line += std::string("sent=") + (peerState->sentCapabilities() ? "true" : "false");
        line += std::string(" received=") + (peerState->receivedCapabilities() ? "true" : "false");
    } else {
        line += "none";
    }
    record(line);
    return answer;
}

void CameraArea::startCamera(const std::string& id) {
    requireMainQueue(services_.main);
    if (!cameraCanStart(id)) return;
    if (!services_.channels.linked(id)) return;
    const auto found = peers_.find(id);
    if (found == peers_.end()) return;
    auto& peerState = found->second;
    std::shared_ptr<WifiCameraRun> run;
    if (services_.makeWifiRun) {
        std::weak_ptr<CameraArea> weak = weak_from_this();
        run = services_.makeWifiRun(peerState.channel(), [weak, id](const CameraControlMessage& message) {
            auto self = weak.lock();
            if (self) self->services_.channels.send(id, message.json());
        });
    }
    if (!run) {
        state_.cameraMessages[id] = "Camera session could not be prepared. Try again.";
        announce();
        return;
    }
    if (admission_.reserve(run->binding(), peerState) != CameraControlReservationResult::admitted) {
        state_.cameraMessages[id] = "Camera is busy or this connection needs to be renewed.";
        announce();
        return;
    }
    wifi_ = run;
    (void)SettingSaves::stored(services_.defaults.set(lastDeviceKey, id), "the camera's phone");
    run->setPeerName(rowName(id, "your Android"));
    run->setCameraName(foundCameraName(id));
    state_.cameraFailed.erase(id);
    record("start requested");
    std::weak_ptr<CameraArea> weak = weak_from_this();
    std::weak_ptr<WifiCameraRun> weakRun = run;
    run->setHandlers(
        [weak, weakRun, id](const std::string& text) {
            auto self = weak.lock();
            auto session = weakRun.lock();
            if (!self || !session || session != self->wifi_) return;
            const auto current = self->state_.cameraMessages.find(id);
            if (current == self->state_.cameraMessages.end() || current->second != text) self->record("state: " + text);
            self->state_.cameraMessages[id] = text;
            self->announce();
        },
        [weak, weakRun, id] {
            auto self = weak.lock();
            auto session = weakRun.lock();
            if (!self || !session || session != self->wifi_) return;
            const auto policy = session->closedPolicy();
            if (!policy || !self->admission_.release(*policy)) return;
            if (session->failed()) self->state_.cameraFailed.insert(id);
            self->record(std::string("session ended") + (session->failed() ? " (failed)" : ""));
            self->wifi_.reset();
            self->announce();
        });
    announce();
    run->start();
}

void CameraArea::hostWillSleep() {
    requireMainQueue(services_.main);
    if (usb_)
        usb_->stop("Mac went to sleep. The camera turns on again when a camera app picks " +
                   foundCameraName(owner(state_.activeUSBCameraID)) + ".");
    if (wifi_) wifi_->stop(3, true);
}

void CameraArea::stopCamera(const std::string& id, std::uint8_t reason) {
    requireMainQueue(services_.main);
    if (cameraOwnedBy(id)) wifi_->stop(reason, true);
}

void CameraArea::switchCamera(const std::string& id) {
    requireMainQueue(services_.main);
    if (!cameraCanSwitch(id) || !wifi_) return;
    const bool sent = wifi_->switchCamera();
    record(std::string("switch requested (Wi-Fi) ") + (sent ? "sent" : "not capturing"));
}

bool CameraArea::wifiCameraRoute(const std::optional<std::string>& owner) const {
    if (!owner || !switchIsOn(*owner) || !extensionAvailable() || sleeping() || quitting() || wifi_) return false;
    if (!services_.channels.linked(*owner)) return false;
    const auto* peerState = peer(*owner);
    return peerState && peerState->supportsCamera();
}

// ---- Switches and roster ----

void CameraArea::stopCameraSessions(const std::string& id) {
    requireMainQueue(services_.main);
    state_.demands.erase(id);
    state_.cameraMessages.erase(id);
    state_.cameraFailed.erase(id);
    const auto clearAuto = [this] {
        if (!state_.autoStarted) return;
        state_.autoStarted = false;
        state_.startedForPlaceholder = false;
        state_.viewersGoneAt.reset();
    };
    if (cameraOwnedBy(id)) {
        clearAuto();
        stopCamera(id, 1);
    }
    const std::optional<std::string> key = id;
    std::erase_if(state_.laneCameraFollows, [&](const auto& entry) { return owner(entry.first) == key; });
    std::erase_if(state_.cameraHandback, [&](const auto& entry) { return owner(entry.first) == key; });
    if (state_.pendingLaneCamera && owner(state_.pendingLaneCamera->id) == key) state_.pendingLaneCamera.reset();
    if (usb_ && owner(state_.activeUSBCameraID) == key) {
        clearAuto();
        stopUSBCamera();
        state_.usbCameraMessage.reset();
    }
    announce();
}

std::vector<CameraRosterEntry> CameraArea::rosterEntries() const {
    std::vector<CameraRosterEntry> entries;
    for (const auto& facts : rows()) {
        const bool linked = facts.available && services_.channels.linked(facts.id);
        if (CameraRosterPolicy::listed(switchIsOn(facts.id), linked, facts.cameraSupported, facts.linkedByCable))
            entries.push_back(CameraRosterEntry{facts.id, facts.displayName});
    }
    return entries;
}

std::string CameraArea::cameraListName(const std::string& id) const {
    return CameraRoster::cameraName(rowName(id, ""));
}

std::string CameraArea::foundCameraName(const std::optional<std::string>& id) const {
    if (id && std::any_of(rosterLast_.begin(), rosterLast_.end(), [&](const auto& e) { return e.key == *id; }))
        return cameraListName(*id);
    return placeholderCameraName;
}

std::optional<std::string> CameraArea::cameraMessage(const std::string& id) const {
    const auto found = state_.cameraMessages.find(id);
    if (found == state_.cameraMessages.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> CameraArea::usbCameraMessage() const { return state_.usbCameraMessage; }

bool CameraArea::deliverRoster(const std::vector<CameraRosterEntry>& entries) {
    requireMainQueue(services_.main);
    rosterLast_ = entries;
    rosterDelivered_ = services_.cameraSystem && services_.cameraSystem->publishRoster(entries);
    return rosterDelivered_;
}

}  // namespace tandril
