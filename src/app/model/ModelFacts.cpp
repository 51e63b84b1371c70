// The cable's facts, actions, host reports and session lanes, the camera as a cable's mode session asks it, the
// device directory, the channel intake, the camera's cable lanes, the account and local routes'
// facts, the session ledger, this computer's state, the cables' sleep and the camera's repair,
// answered from what the model keeps.
#include "app/model/ModelFacts.h"

#include <algorithm>

#include "app/cable/CableArea.h"
#include "app/mic/CableSoundLanes.h"
#include "app/mic/PhoneMicArea.h"
#include "app/camera/area/CameraArea.h"
#include "app/camera/setup/CameraRecovery.h"
#include "app/model/BridgeModel.h"
#include "app/devices/Devices.h"
#include "app/link/ControlChannels.h"
#include "app/device-files/DeviceFiles.h"
#include "app/peer-compatibility/PeerCompatibility.h"
#include "app/sleep-wake/SleepWake.h"
#include "app/orchestration/cable-sessions/CableModeSessions.h"
#include "app/sessions/BridgeMode.h"
#include "app/orchestration/mode-pause/ModePause.h"
#include "app/orchestration/session-releases/SessionReleases.h"
#include "app/orchestration/display-modes/DisplayModes.h"
#include "app/orchestration/mode-resume/ModeResume.h"
#include "app/orchestration/session-starts/SessionStarts.h"
#include "pairing/LocalPairingController.h"

namespace tandril {

std::vector<std::string> ModelCableFacts::listed() const {
    std::vector<std::string> ids;
    for (const auto& cable : model_.usbDevices()) ids.push_back(cable.id);
    return ids;
}

std::optional<std::string> ModelCableFacts::selected() const {
    const auto& selectedID = model_.orchestration_.cable.selectedID;
    return selectedID ? selectedID() : std::nullopt;
}

bool ModelCableFacts::filesAvailable() const { return model_.cableFilesAvailable(); }

bool ModelCableFacts::listed(const std::string& id) const {
    const auto candidates = model_.usbDevices();
    return std::any_of(candidates.begin(), candidates.end(), [&](const CableCandidate& c) { return c.id == id; });
}

bool ModelCableFacts::present(const std::string& id) const {
    const auto candidates = model_.usbDevices();
    return std::any_of(candidates.begin(), candidates.end(),
                       [&](const CableCandidate& c) { return c.id == id && c.present; });
}

CableFacts::Status ModelCableFacts::status(const std::string& id) const {
    const auto status = model_.usbStatus(id);
    return Status{status.fileManagerSupported, status.stopping, status.mode,
                  status.enabled,              status.connected, status.error};
}

std::string ModelCableFacts::modeTitle(const std::string& id) const { return title(model_.usbStatus(id).mode); }

std::optional<std::string> ModelCableFacts::owner(const std::string& id) const { return model_.cableOwner(id); }

std::optional<CableFacts::Control> ModelCableFacts::control(const std::string& id) const {
    const auto runtime = model_.cableArea_->state().controls.find(id);
    if (runtime == model_.cableArea_->state().controls.end()) return std::nullopt;
    Control control;
    control.channel = runtime->second.channel;
    control.admitted = control.channel && runtime->second.admission &&
                       runtime->second.admission->permits(*control.channel, id, runtime->second.generation);
    return control;
}

std::map<std::string, CableFacts::ChannelPtr> ModelCableFacts::controlChannels() const {
    std::map<std::string, ChannelPtr> open;
    for (const auto& [id, runtime] : model_.cableArea_->state().controls)
        if (auto channel = model_.cableArea_->controlChannel(id)) open.emplace(id, std::move(channel));
    return open;
}

std::optional<std::shared_ptr<ModeSession>> ModelCableFacts::session(const std::string& id) const {
    return model_.sessions_.cable[id];
}

bool ModelCableFacts::mediaCanStart(const std::string& id) const { return model_.usbMediaCanStart(id); }

bool ModelCableFacts::baseLink(const std::string& id) const { return model_.cableArea_->state().bases.contains(id); }

bool ModelCableFacts::baseWanted(const std::string& id) const {
    const auto* device = model_.cableArea_->device(id);
    return device && model_.cableArea_->baseWanted(*device);
}

bool ModelCableFacts::unpaired(const std::string& id) const { return model_.cableArea_->state().controlUnpaired.contains(id); }

std::optional<std::string> ModelCableFacts::decline(const std::string& id) const {
    const auto& notes = model_.cableArea_->state().linkNotes.get();
    const auto note = notes.find(id);
    if (note == notes.end()) return std::nullopt;
    return note->second.rawValue();
}

std::string ModelCableFacts::name(const std::string& id) const { return model_.usbDisplayName(id); }

bool ModelCableFacts::flowWithoutFiles(const std::string& id) const {
    const auto features = model_.compatibilityArea_->cableFeatures(id);
    return features.owner && !features.has(AppCompatibility::Feature::soundLane);
}

bool ModelCableFacts::cameraLane(const std::string& id) const { return model_.compatibilityArea_->cableFeatures(id).cameraLane(); }

bool ModelCableFacts::filesBusy(const std::string& id) const {
    const auto& activeFilesID = model_.orchestration_.cable.activeFilesID;
    return (activeFilesID ? activeFilesID() : std::nullopt) == id && model_.filesArea_->busy(DeviceFilesState::usbKey);
}

bool ModelCableFacts::listenersIdle() const {
    const auto& listeners = model_.cableArea_->state().listeners;
    return !listeners || (listeners->listeningIDs().empty() && listeners->holds() == 0);
}

void ModelCableActions::reconcileListeners() { model_.reconcileUSBRequestListeners(); }

void ModelCableActions::free(const std::optional<std::string>& id, std::function<void()> then) {
    model_.cableSessions_->freeCable(id, std::move(then));
}

void ModelCableActions::setMessage(const std::string& id, const std::string& text) {
    model_.updateUSB(id, [text](USBDeviceStatus& status) { status.message = text; });
}

std::optional<DeviceRouteGrouping::USBHostReport> ModelCableHostReports::report(const std::string& fingerprint) const {
    const auto& reports = model_.deviceState_.usbHostReports.get();
    const auto found = reports.find(fingerprint);
    if (found == reports.end()) return std::nullopt;
    return found->second;
}

void ModelCableHostReports::keep(const std::string& fingerprint, const DeviceRouteGrouping::USBHostReport& report) {
    model_.deviceState_.usbHostReports.modify([&](auto& all) { all.insert_or_assign(fingerprint, report); });
}

void ModelCableHostReports::connected(const std::string& fingerprint) {
    model_.cableArea_->baseEvent(std::nullopt, fingerprint);
}

std::optional<USBMuxControlRoute> ModelCableSessionLanes::prepareControl(const std::string& id,
                                                                         const std::string& generation, bool full) {
    return model_.cableArea_->prepareControl(id, generation, full);
}

void ModelCableSessionLanes::stopControl(const std::string& id) { model_.cableArea_->stopControl(id); }

bool ModelCableSessionLanes::openSoundLane(const std::string& id, USBMuxControlRoute& route) {
    return model_.openSoundLane(id, route);
}

void ModelCableSessionLanes::openCameraLane(const std::string& id, USBMuxControlRoute& route) {
    model_.openCameraLane(id, route);
}

void ModelCableSessionLanes::openMicLane(const std::string& id, USBMuxControlRoute& route) {
    model_.openMicLane(id, route);
}

bool ModelCableSessionLanes::soundLaneOpen(const std::string& id) const { return model_.cableSound_->lane(id) != nullptr; }

void ModelCableSessionLanes::stopSound(const std::string& id) { model_.stopCableSound(id); }

void ModelCableSessionLanes::micLaneEnded(const std::string& id) { model_.mic_->laneEnded(id); }

void ModelCableSessionLanes::soundLaneEnded(const std::string& id) { model_.cableSound_->laneEnded(id); }

std::shared_ptr<CableTransportController> ModelCableSessionLanes::makeTransport(const std::string& id) {
    auto environment = model_.cableArea_->state().environment;
    if (!environment.main) environment.main = &model_.main();
    return CableTransportController::create(model_.cableArea_->state().executable, id, environment);
}

bool ModelCableModeCamera::holds(const std::string& id) const { return model_.cableArea_->cameraHolds(id); }

bool ModelCableModeCamera::onWifi(const std::string& id) const {
    return model_.camera_->wifiCameraRoute(model_.cableOwner(id));
}

bool ModelCableModeCamera::laneCapable(const std::string& id, BridgeMode mode) const {
    // The phone speaks the camera lane, and the mode's run opens one (a Duzu run only with its
    // sound lane).
    if (mode == BridgeMode::remote) return false;
    const auto features = model_.compatibilityArea_->cableFeatures(id);
    if (!features.cameraLane()) return false;
    return mode != BridgeMode::flow || features.has(AppCompatibility::Feature::soundLane);
}

bool ModelCableModeCamera::makeRoom(const std::string& id, bool laneCapable, std::function<void()> then) {
    return model_.camera_->makeRoomForMode(id, laneCapable, std::move(then));
}

void ModelCableModeCamera::laneEnded(const std::string& id, bool nextSessionStarting) {
    model_.camera_->cameraLaneEnded(id, nextSessionStarting);
}

void ModelCableModeCamera::handBack(const std::string& id) { model_.camera_->handBackCameraIfReady(id); }

void ModelDeviceDirectory::reconcile() { model_.devices_->reconcile(); }

void ModelDeviceDirectory::requestMissingIdentityLinks() { model_.devices_->requestMissingIdentityLinks(); }

std::vector<std::string> ModelDeviceDirectory::ids() const {
    std::vector<std::string> ids;
    for (const auto& row : model_.status_.devices.get()) ids.push_back(row.id);
    return ids;
}

std::optional<DeviceDirectory::Row> ModelDeviceDirectory::row(const std::string& id) const {
    const DeviceRow* row = findDeviceRow(model_.status_.devices.get(), id);
    if (!row) return std::nullopt;
    return Row{row->displayName(),         row->available,        row->filesSupported,
               row->fileManagerSupported, row->connectionPaused, row->cameraSupported,
               row->connected,            row->connected && row->mode == BridgeMode::mirror,
               row->enabled};
}

std::optional<std::set<std::string>> ModelDeviceDirectory::paired() const {
    const auto pairing = model_.local_.pairing.get();
    if (!pairing) return std::nullopt;
    return pairing->allowedFingerprints();
}

std::vector<PhysicalDevice> ModelDeviceDirectory::physical() const { return model_.physicalDevices(); }

void ModelDeviceDirectory::markFilesSupported(const std::string& fingerprint) {
    model_.update(fingerprint, [](DeviceRow& row) { row.filesSupported = true; });
}

void ModelDeviceDirectory::markFileManagerSupported(const std::string& fingerprint) {
    model_.update(fingerprint, [](DeviceRow& row) { row.fileManagerSupported = true; });
}

void ModelDeviceDirectory::markCameraSupported(const std::string& fingerprint, bool supported) {
    model_.update(fingerprint, [supported](DeviceRow& row) { row.cameraSupported = supported; });
}

void ModelDeviceDirectory::changed() {
    model_.status_.devices.modify([](auto&) {});
}

Uuid ModelChannelIntake::epoch() const { return model_.local_.epoch; }

bool ModelChannelIntake::current(const Uuid& epoch) const { return model_.isCurrent(epoch); }

void ModelChannelIntake::wire(ControlServer& server, const Uuid& epoch) { model_.wire(server, epoch); }

void ModelChannelIntake::dropEpoch(const Uuid& epoch) {
    const auto snapshot = model_.channels_.current;
    for (const auto& [fingerprint, channel] : snapshot) {
        const auto admitted = model_.channels_.epochs.find(channel->id());
        if (admitted != model_.channels_.epochs.end() && admitted->second == epoch)
            model_.removeConnection(fingerprint);
    }
}

void ModelChannelIntake::cableLinkConnected(const ChannelPtr& channel, const std::string& cableID, const Uuid& epoch) {
    model_.channels_.cableLinks[channel->id()] = cableID;
    model_.connected(channel, epoch);
}

void ModelChannelIntake::receive(const ChannelPtr& channel, const nlohmann::json& value, const Uuid& epoch) {
    model_.receive(channel, value, epoch);
}

void ModelChannelIntake::receiveNotification(const ChannelPtr& channel, const Bytes& data, const Uuid& epoch) {
    model_.receiveNotification(channel, data, epoch);
}

void ModelChannelIntake::disconnected(const ChannelPtr& channel, const Uuid& epoch) {
    model_.disconnected(channel, epoch);
}

std::int64_t ModelCableCameraLanes::revision(const std::string& fingerprint) const {
    return model_.compatibilityArea_->cameraRevision(fingerprint);
}

bool ModelCableCameraLanes::virtualCameraAvailable() const { return model_.camera_->extensionAvailable(); }

std::shared_ptr<CameraLaneHandle> ModelCableCameraLanes::openLane(const std::string& id, USBMuxControlRoute& route) {
    return model_.openCameraLane(id, route);
}

void ModelCableCameraLanes::laneEnded(const std::string& id, const std::shared_ptr<CameraLaneHandle>& lane) {
    if (model_.camera_->laneRegistered(id, lane)) model_.camera_->cameraLaneEnded(id, true);
}

bool ModelCableCameraLanes::cableCameraExists() const { return model_.camera_->usbCameraOwned(); }

void ModelCableCameraLanes::startWaiting(const std::string& id) { model_.camera_->startWaitingCameraOnOwnRun(id); }

std::map<std::string, std::string> ModelAccountFacts::devices() const { return model_.account_.deviceNames; }

bool ModelAccountFacts::settled() const { return !model_.account_.client || model_.account_.registryLoaded; }

Uuid ModelAccountFacts::epoch() const { return model_.account_.epoch; }

std::shared_ptr<LocalPairingController> ModelLocalRouteFacts::pairing() const { return model_.local_.pairing.get(); }

Uuid ModelLocalRouteFacts::epoch() const { return model_.local_.epoch; }

namespace {

bool isCableRoute(const std::string& route) { return route.starts_with("usb:"); }

}  // namespace

std::shared_ptr<ModeSession> ModelSessionLedger::session(const std::string& route) const {
    const auto& sessions = model_.sessions_;
    const auto session = isCableRoute(route) ? sessions.cable[route.substr(4)] : sessions.network[route];
    return session ? *session : nullptr;
}

std::optional<std::string> ModelSessionLedger::token(const std::string& route) const {
    const bool cable = isCableRoute(route);
    const auto& table = cable ? model_.sessions_.cable : model_.sessions_.network;
    const auto key = cable ? route.substr(4) : route;
    if (!table[key]) return std::nullopt;
    return table.token(key);
}

std::map<std::string, BridgeMode> ModelSessionLedger::running() const {
    std::map<std::string, BridgeMode> running;
    for (const auto& [fingerprint, session] : model_.sessions_.network) running[fingerprint] = session->mode();
    for (const auto& [id, session] : model_.sessions_.cable) running["usb:" + id] = session->mode();
    return running;
}

std::vector<std::string> ModelSessionLedger::keys(bool cable) const {
    return cable ? model_.sessions_.cable.keys() : model_.sessions_.network.keys();
}

std::string ModelSessionLedger::device(const std::string& route) const { return model_.sessionDeviceKey(route); }

bool ModelSessionLedger::reserved(const std::string& device) const {
    const auto& reservations = model_.sessions_.owner.reservations();
    return std::any_of(reservations.begin(), reservations.end(), [&](const auto& r) { return r.device == device; });
}

bool ModelModePauses::paused(const std::string& route) const {
    return model_.modePause_ && model_.modePause_->paused(route);
}

void ModelModePauses::set(bool paused, const std::string& route, const std::string& source) {
    if (model_.modePause_) model_.modePause_->set(paused, route, source);
}

bool ModelModePauses::sameDevice(const std::string& a, const std::string& b) const {
    return model_.modePause_ ? model_.modePause_->sameDevice(a, b) : a == b;
}

DeviceSessionOwner::Answer ModelSessionReservations::reserve(
    const std::string& route, BridgeMode mode, bool explicitRoute,
    const std::optional<std::vector<std::string>>& cableCandidates) {
    return model_.reserveRoute(route, mode, explicitRoute, cableCandidates);
}

void ModelSessionReservations::changed() { model_.sessionOwnerChanged(); }

void ModelSessionReservations::awaitAnswer(const std::string& token, const Reply& reply) {
    model_.releases_->awaitAnswer(token, reply);
}

void ModelSessionReservations::watch(const std::shared_ptr<ModeSession>& session,
                                     const DeviceSessionOwner::Reservation& reservation, bool cable,
                                     bool peerAnswers) {
    model_.watchStart(session, reservation, cable, peerAnswers);
}

void ModelSessionReservations::release(const std::string& token, const SessionEnd& end,
                                       const std::optional<std::string>& requestId) {
    model_.releaseReservation(token, end, requestId);
}

bool ModelHostState::hostSleeping() const { return model_.lifecycle_.hostSleeping; }

bool ModelHostState::displaySleeping() const { return model_.sleepArea_->displaySleeping(); }

bool ModelHostState::terminating() const { return model_.lifecycle_.terminating; }

Uuid ModelHostState::sleepGeneration() const { return model_.sleepArea_->sleepGeneration(); }

bool ModelHostState::accepts(const Uuid& generation) const {
    return model_.sleepArea_->accepts(generation);
}

std::optional<DeviceRows::Row> ModelDeviceRows::row(const std::string& route) const {
    const auto* row = findDeviceRow(model_.status_.devices.get(), route);
    if (!row) return std::nullopt;
    return Row{row->displayName(), row->mode, row->available, row->connected};
}

void ModelDeviceRows::update(const std::string& route, const std::function<void(DeviceRow&)>& change) {
    model_.update(route, change);
}

std::vector<CableCandidate> ModelCableRoutes::cables() const { return model_.usbDevices(); }

USBDeviceStatus ModelCableRoutes::status(const std::string& id) const { return model_.usbStatus(id); }

void ModelCableRoutes::update(const std::string& id, const std::function<void(USBDeviceStatus&)>& change) {
    model_.updateUSB(id, change);
}

void ModelCableRoutes::select(const std::string& id, BridgeMode mode) {
    if (model_.orchestration_.cable.selectAdmitted) model_.orchestration_.cable.selectAdmitted(id, mode);
}

void ModelCableRoutes::enable(const std::string& id, bool fromAndroid, const Reply& reply) {
    if (model_.orchestration_.cable.enableAdmitted) model_.orchestration_.cable.enableAdmitted(id, fromAndroid, reply);
}

void ModelCableRoutes::stopCompanions(const std::string& id) {
    const auto& hooks = model_.orchestration_.cable;
    if (hooks.cancelUpgrade) hooks.cancelUpgrade(id);
    if (hooks.stopSound) hooks.stopSound(id);
}

void ModelCableRoutes::stopControl(const std::string& id) {
    if (model_.orchestration_.cable.stopControl) model_.orchestration_.cable.stopControl(id);
}

bool ModelCableRoutes::upgrading(const std::string& id) const {
    const auto& upgrading = model_.orchestration_.cable.upgrading;
    return upgrading && upgrading(id);
}

std::optional<std::string> ModelCableRoutes::carrying(const std::string& fingerprint) const {
    const auto channel = model_.channels_.current.find(fingerprint);
    if (channel == model_.channels_.current.end()) return std::nullopt;
    const auto cable = model_.channels_.cableLinks.find(channel->second->id());
    if (cable == model_.channels_.cableLinks.end()) return std::nullopt;
    return cable->second;
}

std::optional<std::string> ModelCableRoutes::cameraCable() const {
    const auto& active = model_.orchestration_.cable.activeCameraID;
    return active ? active() : std::nullopt;
}

std::optional<std::string> ModelCableRoutes::filesCable() const {
    const auto& active = model_.orchestration_.cable.activeFilesID;
    return active ? active() : std::nullopt;
}

USBRequestListenerPool* ModelCableRoutes::listeners() const { return model_.cableArea_->state().listeners.get(); }

void ModelCableRoutes::awaitGone(const std::string& id, std::function<void()> then) {
    model_.cableArea_->awaitGone(id, std::move(then));
}

void ModelCableRoutes::forgetDecline(const std::string& id) { model_.cableArea_->state().baseDeclined.erase(id); }

void ModelNetworkStarts::selectAdmitted(const std::string& route, BridgeMode mode) {
    model_.sessionStarts_->selectAdmitted(route, mode);
}

void ModelNetworkStarts::probeThenEnable(const std::string& route, bool androidRequested, const Reply& reply) {
    model_.sessionStarts_->probeThenEnable(route, androidRequested, reply);
}

bool ModelNetworkStarts::probing(const std::string& route) const { return model_.sessionStarts_->probing(route); }

bool ModelResumeAttempts::attempting(const std::string& route) const {
    const auto intent = model_.orchestration_.modeIntents->intent(model_.sessionDeviceKey(route));
    return intent && intent->attempting;
}

void ModelResumeAttempts::ended(const std::string& route, int mode, SessionCause cause) {
    model_.modeResume_->ended(route, mode, cause);
}

std::optional<DisplayModeSelection> ModelDisplayEditors::selection(const std::string& route) const {
    return model_.displayModesArea_ ? model_.displayModesArea_->selection(route) : std::nullopt;
}

void ModelDisplayEditors::failed(const std::string& route, const std::string& sentence) {
    if (model_.displayModesArea_) model_.displayModesArea_->failed(route, sentence);
}

bool ModelDisplayEditors::ended(const std::string& route, const std::string& session, const std::string& sentence) {
    return model_.displayModesArea_ && model_.displayModesArea_->ended(route, session, sentence);
}

void ModelDisplayEditors::cancel(const std::string& route) {
    if (model_.displayModesArea_) model_.displayModesArea_->cancel(route);
}

void ModelDisplayEditors::restart(const std::string& route) {
    if (model_.displayModesArea_) model_.displayModesArea_->restart(route);
}

void ModelDisplayEditors::observe(const std::shared_ptr<ModeSession>& session, const std::string& route) {
    if (model_.displayModesArea_) model_.displayModesArea_->observe(session, route);
}

bool ModelLinkProofs::fresh(const std::string& fingerprint, const std::string& channelID) const {
    return model_.link_.proof.fresh(fingerprint, channelID, model_.uptime());
}

void ModelLinkProofs::proved(const std::string& fingerprint, const std::string& channelID) {
    model_.link_.proof.proved(fingerprint, channelID, model_.uptime());
}

void ModelLinkProofs::dead(const std::string& fingerprint) { model_.link_.probeFailed.insert(fingerprint); }

bool ModelLinkProofs::readsOutcomes(const std::shared_ptr<ControlChannel>& channel) const {
    return model_.readsOutcomes(channel);
}

bool ModelPeerFeatures::supported(const std::string& feature, const std::optional<std::string>& peer) const {
    return model_.flowFeatureSupported(feature, peer);
}

bool ModelScreenAccess::screenCapture(bool ask) const { return model_.screenRecordingAllowed(ask); }

bool ModelScreenAccess::inputControl() const { return model_.accessibilityTrusted(); }

void ModelCableSleep::stopRoutes(bool displayOnly) { model_.cableArea_->sleep(displayOnly); }
void ModelCableSleep::resumeRoutes(bool displayOnly) { model_.cableArea_->wake(displayOnly); }
void ModelCableSleep::baseLinksAgain() { model_.cableArea_->baseEvent(std::nullopt, std::nullopt); }

CameraRepair::Action ModelCameraRepair::action() const {
    const auto phase = model_.camera_->state().recovery;
    const bool busy = CameraRecovery::busy(phase) || model_.camera_->activating();
    // An install that gave no camera says why beside the button that tries again.
    const bool resting = phase == CameraRecovery::Phase::none && !busy;
    return Action{CameraRecovery::actionTitle(phase), busy, resting ? model_.camera_->installFailure() : std::nullopt};
}

void ModelCameraRepair::enable() { model_.camera_->enableMacCamera(); }

}  // namespace tandril
