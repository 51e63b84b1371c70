// The cable's facts, actions, host reports and session lanes, the camera as a cable's mode session asks it, the
// device directory, the channel intake, the camera's cable lanes, the account and local routes'
// facts, the session ledger, this computer's state, the cables' sleep and the camera's repair,
// answered from what the model keeps.
#include "app/model/ModelFacts.h"
#include "app/orchestration/wifi-flow-sound/WifiFlowSound.h"
#include "app/notifications/NativeNotifications.h"
#include "app/local-link/LocalRoute.h"
#include "app/account-route/AccountRoute.h"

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

std::vector<std::string> BridgeModel::Adapters::ModelCableFacts::listed() const {
    std::vector<std::string> ids;
    for (const auto& cable : model_.usbDevices()) ids.push_back(cable.id);
    return ids;
}

std::optional<std::string> BridgeModel::Adapters::ModelCableFacts::selected() const {
    return model_.cables_ ? model_.cables_->selected() : std::nullopt;
}

bool BridgeModel::Adapters::ModelCableFacts::filesAvailable() const { return model_.cableFilesAvailable(); }

bool BridgeModel::Adapters::ModelCableFacts::listed(const std::string& id) const {
    const auto candidates = model_.usbDevices();
    return std::any_of(candidates.begin(), candidates.end(), [&](const CableCandidate& c) { return c.id == id; });
}

bool BridgeModel::Adapters::ModelCableFacts::present(const std::string& id) const {
    const auto candidates = model_.usbDevices();
    return std::any_of(candidates.begin(), candidates.end(),
                       [&](const CableCandidate& c) { return c.id == id && c.present; });
}

CableFacts::Status BridgeModel::Adapters::ModelCableFacts::status(const std::string& id) const {
    const auto status = model_.usbStatus(id);
    return Status{status.fileManagerSupported, status.stopping, status.mode,
                  status.enabled,              status.connected, status.error};
}

std::string BridgeModel::Adapters::ModelCableFacts::modeTitle(const std::string& id) const {
    return title(model_.usbStatus(id).mode);
}

std::optional<std::string> BridgeModel::Adapters::ModelCableFacts::owner(const std::string& id) const {
    return model_.cableOwner(id);
}

std::optional<CableFacts::Control> BridgeModel::Adapters::ModelCableFacts::control(const std::string& id) const {
    const auto runtime = model_.cableArea_->state().controls.find(id);
    if (runtime == model_.cableArea_->state().controls.end()) return std::nullopt;
    Control control;
    control.channel = runtime->second.channel;
    control.admitted = control.channel && runtime->second.admission &&
                       runtime->second.admission->permits(*control.channel, id, runtime->second.generation);
    return control;
}

std::map<std::string, CableFacts::ChannelPtr> BridgeModel::Adapters::ModelCableFacts::controlChannels() const {
    std::map<std::string, ChannelPtr> open;
    for (const auto& [id, runtime] : model_.cableArea_->state().controls)
        if (auto channel = model_.cableArea_->controlChannel(id)) open.emplace(id, std::move(channel));
    return open;
}

std::optional<std::shared_ptr<ModeSession>> BridgeModel::Adapters::ModelCableFacts::session(
    const std::string& id) const {
    return model_.sessions_.cable[id];
}

bool BridgeModel::Adapters::ModelCableFacts::mediaCanStart(const std::string& id) const {
    return model_.usbMediaCanStart(id);
}

bool BridgeModel::Adapters::ModelCableFacts::baseLink(const std::string& id) const {
    return model_.cableArea_->state().bases.contains(id);
}

bool BridgeModel::Adapters::ModelCableFacts::baseWanted(const std::string& id) const {
    const auto* device = model_.cableArea_->device(id);
    return device && model_.cableArea_->baseWanted(*device);
}

bool BridgeModel::Adapters::ModelCableFacts::unpaired(const std::string& id) const {
    return model_.cableArea_->state().controlUnpaired.contains(id);
}

std::optional<std::string> BridgeModel::Adapters::ModelCableFacts::decline(const std::string& id) const {
    const auto& notes = model_.cableArea_->state().linkNotes.get();
    const auto note = notes.find(id);
    if (note == notes.end()) return std::nullopt;
    return note->second.rawValue();
}

std::string BridgeModel::Adapters::ModelCableFacts::name(const std::string& id) const {
    return model_.usbDisplayName(id);
}

bool BridgeModel::Adapters::ModelCableFacts::flowWithoutFiles(const std::string& id) const {
    const auto features = model_.compatibilityArea_->cableFeatures(id);
    return features.owner && !features.has(AppCompatibility::Feature::soundLane);
}

bool BridgeModel::Adapters::ModelCableFacts::cameraLane(const std::string& id) const {
    return model_.compatibilityArea_->cableFeatures(id).cameraLane();
}

bool BridgeModel::Adapters::ModelCableFacts::filesBusy(const std::string& id) const {
    return model_.activeFilesCable() == id && model_.filesArea_->busy(DeviceFilesState::usbKey);
}

bool BridgeModel::Adapters::ModelCableFacts::listenersIdle() const {
    const auto& listeners = model_.cableArea_->state().listeners;
    return !listeners || (listeners->listeningIDs().empty() && listeners->holds() == 0);
}

void BridgeModel::Adapters::ModelCableActions::reconcileListeners() { model_.reconcileUSBRequestListeners(); }

void BridgeModel::Adapters::ModelCableActions::free(const std::optional<std::string>& id, std::function<void()> then) {
    model_.cableSessions_->freeCable(id, std::move(then));
}

void BridgeModel::Adapters::ModelCableActions::setMessage(const std::string& id, const std::string& text) {
    model_.updateUSB(id, [text](USBDeviceStatus& status) { status.message = text; });
}

std::optional<DeviceRouteGrouping::USBHostReport> BridgeModel::Adapters::ModelCableHostReports::report(
    const std::string& fingerprint) const {
    const auto& reports = model_.cableArea_->state().usbHostReports.get();
    const auto found = reports.find(fingerprint);
    if (found == reports.end()) return std::nullopt;
    return found->second;
}

void BridgeModel::Adapters::ModelCableHostReports::keep(const std::string& fingerprint,
                                                        const DeviceRouteGrouping::USBHostReport& report) {
    model_.cableArea_->state().usbHostReports.modify([&](auto& all) { all.insert_or_assign(fingerprint, report); });
}

void BridgeModel::Adapters::ModelCableHostReports::connected(const std::string& fingerprint) {
    model_.cableArea_->baseEvent(std::nullopt, fingerprint);
}

std::optional<USBMuxControlRoute> BridgeModel::Adapters::ModelCableSessionLanes::prepareControl(
    const std::string& id, const std::string& generation, bool full) {
    return model_.cableArea_->prepareControl(id, generation, full);
}

void BridgeModel::Adapters::ModelCableSessionLanes::stopControl(const std::string& id) {
    model_.cableArea_->stopControl(id);
}

bool BridgeModel::Adapters::ModelCableSessionLanes::openSoundLane(const std::string& id, USBMuxControlRoute& route) {
    return model_.openSoundLane(id, route);
}

void BridgeModel::Adapters::ModelCableSessionLanes::openCameraLane(const std::string& id, USBMuxControlRoute& route) {
    model_.openCameraLane(id, route);
}

void BridgeModel::Adapters::ModelCableSessionLanes::openMicLane(const std::string& id, USBMuxControlRoute& route) {
    model_.openMicLane(id, route);
}

bool BridgeModel::Adapters::ModelCableSessionLanes::soundLaneOpen(const std::string& id) const {
    return model_.cableSound_->lane(id) != nullptr;
}

void BridgeModel::Adapters::ModelCableSessionLanes::stopSound(const std::string& id) { model_.stopCableSound(id); }

void BridgeModel::Adapters::ModelCableSessionLanes::micLaneEnded(const std::string& id) { model_.mic_->laneEnded(id); }

void BridgeModel::Adapters::ModelCableSessionLanes::soundLaneEnded(const std::string& id) {
    model_.cableSound_->laneEnded(id);
}

std::shared_ptr<CableTransportController> BridgeModel::Adapters::ModelCableSessionLanes::makeTransport(
    const std::string& id) {
    auto environment = model_.cableArea_->state().environment;
    if (!environment.main) environment.main = &model_.main();
    return CableTransportController::create(model_.cableArea_->state().executable, id, environment);
}

bool BridgeModel::Adapters::ModelCableModeCamera::holds(const std::string& id) const {
    return model_.cableArea_->cameraHolds(id);
}

bool BridgeModel::Adapters::ModelCableModeCamera::onWifi(const std::string& id) const {
    return model_.camera_->wifiCameraRoute(model_.cableOwner(id));
}

bool BridgeModel::Adapters::ModelCableModeCamera::laneCapable(const std::string& id, BridgeMode mode) const {
    // The phone speaks the camera lane, and the mode's run opens one (a Duzu run only with its
    // sound lane).
    if (mode == BridgeMode::remote) return false;
    const auto features = model_.compatibilityArea_->cableFeatures(id);
    if (!features.cameraLane()) return false;
    return mode != BridgeMode::flow || features.has(AppCompatibility::Feature::soundLane);
}

bool BridgeModel::Adapters::ModelCableModeCamera::makeRoom(const std::string& id, bool laneCapable,
                                                           std::function<void()> then) {
    return model_.camera_->makeRoomForMode(id, laneCapable, std::move(then));
}

void BridgeModel::Adapters::ModelCableModeCamera::laneEnded(const std::string& id, bool nextSessionStarting) {
    model_.camera_->cameraLaneEnded(id, nextSessionStarting);
}

void BridgeModel::Adapters::ModelCableModeCamera::handBack(const std::string& id) {
    model_.camera_->handBackCameraIfReady(id);
}

void BridgeModel::Adapters::ModelDeviceDirectory::reconcile() { model_.devices_->reconcile(); }

void BridgeModel::Adapters::ModelDeviceDirectory::requestMissingIdentityLinks() {
    model_.devices_->requestMissingIdentityLinks();
}

std::vector<std::string> BridgeModel::Adapters::ModelDeviceDirectory::ids() const {
    std::vector<std::string> ids;
    for (const auto& row : model_.devices_->rows().get()) ids.push_back(row.id);
    return ids;
}

std::optional<DeviceDirectory::Row> BridgeModel::Adapters::ModelDeviceDirectory::row(const std::string& id) const {
    const DeviceRow* row = findDeviceRow(model_.devices_->rows().get(), id);
    if (!row) return std::nullopt;
    return Row{row->displayName(),         row->available,        row->filesSupported,
               row->fileManagerSupported, row->connectionPaused, row->cameraSupported,
               row->connected,            row->connected && row->mode == BridgeMode::mirror,
               row->enabled};
}

std::optional<std::set<std::string>> BridgeModel::Adapters::ModelDeviceDirectory::paired() const {
    const auto pairing = model_.localArea_->state().pairing.get();
    if (!pairing) return std::nullopt;
    return pairing->allowedFingerprints();
}

std::vector<PhysicalDevice> BridgeModel::Adapters::ModelDeviceDirectory::physical() const {
    return model_.physicalDevices();
}

void BridgeModel::Adapters::ModelDeviceDirectory::markFilesSupported(const std::string& fingerprint) {
    model_.update(fingerprint, [](DeviceRow& row) { row.filesSupported = true; });
}

void BridgeModel::Adapters::ModelDeviceDirectory::markFileManagerSupported(const std::string& fingerprint) {
    model_.update(fingerprint, [](DeviceRow& row) { row.fileManagerSupported = true; });
}

void BridgeModel::Adapters::ModelDeviceDirectory::markCameraSupported(const std::string& fingerprint, bool supported) {
    model_.update(fingerprint, [supported](DeviceRow& row) { row.cameraSupported = supported; });
}

void BridgeModel::Adapters::ModelDeviceDirectory::changed() {
    model_.devices_->rows().modify([](auto&) {});
}

Uuid BridgeModel::Adapters::ModelChannelIntake::epoch() const { return model_.localArea_->state().epoch; }

bool BridgeModel::Adapters::ModelChannelIntake::current(const Uuid& epoch) const { return model_.isCurrent(epoch); }

void BridgeModel::Adapters::ModelChannelIntake::wire(ControlServer& server, const Uuid& epoch) {
    model_.wire(server, epoch);
}

void BridgeModel::Adapters::ModelChannelIntake::dropEpoch(const Uuid& epoch) {
    const auto snapshot = model_.channelsArea_->state().current;
    for (const auto& [fingerprint, channel] : snapshot) {
        const auto admitted = model_.channelsArea_->state().epochs.find(channel->id());
        if (admitted != model_.channelsArea_->state().epochs.end() && admitted->second == epoch)
            model_.removeConnection(fingerprint);
    }
}

void BridgeModel::Adapters::ModelChannelIntake::cableLinkConnected(const ChannelPtr& channel,
                                                                   const std::string& cableID, const Uuid& epoch) {
    model_.channelsArea_->state().cableLinks[channel->id()] = cableID;
    model_.connected(channel, epoch);
}

void BridgeModel::Adapters::ModelChannelIntake::receive(const ChannelPtr& channel, const nlohmann::json& value,
                                                        const Uuid& epoch) {
    model_.receive(channel, value, epoch);
}

void BridgeModel::Adapters::ModelChannelIntake::receiveNotification(const ChannelPtr& channel, const Bytes& data,
                                                                    const Uuid& epoch) {
    model_.receiveNotification(channel, data, epoch);
}

void BridgeModel::Adapters::ModelChannelIntake::disconnected(const ChannelPtr& channel, const Uuid& epoch) {
    model_.disconnected(channel, epoch);
}

std::int64_t BridgeModel::Adapters::ModelCableCameraLanes::revision(const std::string& fingerprint) const {
    return model_.compatibilityArea_->cameraRevision(fingerprint);
}

bool BridgeModel::Adapters::ModelCableCameraLanes::virtualCameraAvailable() const {
    return model_.camera_->extensionAvailable();
}

std::shared_ptr<CameraLaneHandle> BridgeModel::Adapters::ModelCableCameraLanes::openLane(const std::string& id,
                                                                                         USBMuxControlRoute& route) {
    return model_.openCameraLane(id, route);
}

void BridgeModel::Adapters::ModelCableCameraLanes::laneEnded(const std::string& id,
                                                             const std::shared_ptr<CameraLaneHandle>& lane) {
    if (model_.camera_->laneRegistered(id, lane)) model_.camera_->cameraLaneEnded(id, true);
}

bool BridgeModel::Adapters::ModelCableCameraLanes::cableCameraExists() const {
    return model_.camera_->usbCameraOwned();
}

void BridgeModel::Adapters::ModelCableCameraLanes::startWaiting(const std::string& id) {
    model_.camera_->startWaitingCameraOnOwnRun(id);
}

std::map<std::string, std::string> BridgeModel::Adapters::ModelAccountFacts::devices() const {
    return model_.accountArea_->state().deviceNames;
}

bool BridgeModel::Adapters::ModelAccountFacts::settled() const {
    return !model_.accountArea_->state().client || model_.accountArea_->state().registryLoaded;
}

Uuid BridgeModel::Adapters::ModelAccountFacts::epoch() const { return model_.accountArea_->state().epoch; }

namespace {

bool isCableRoute(const std::string& route) { return route.starts_with("usb:"); }

}  // namespace

std::shared_ptr<ModeSession> BridgeModel::Adapters::ModelSessionLedger::session(const std::string& route) const {
    const auto& sessions = model_.sessions_;
    const auto session = isCableRoute(route) ? sessions.cable[route.substr(4)] : sessions.network[route];
    return session ? *session : nullptr;
}

std::optional<std::string> BridgeModel::Adapters::ModelSessionLedger::token(const std::string& route) const {
    const bool cable = isCableRoute(route);
    const auto& table = cable ? model_.sessions_.cable : model_.sessions_.network;
    const auto key = cable ? route.substr(4) : route;
    if (!table[key]) return std::nullopt;
    return table.token(key);
}

std::map<std::string, BridgeMode> BridgeModel::Adapters::ModelSessionLedger::running() const {
    std::map<std::string, BridgeMode> running;
    for (const auto& [fingerprint, session] : model_.sessions_.network) running[fingerprint] = session->mode();
    for (const auto& [id, session] : model_.sessions_.cable) running["usb:" + id] = session->mode();
    return running;
}

std::vector<std::string> BridgeModel::Adapters::ModelSessionLedger::keys(bool cable) const {
    return cable ? model_.sessions_.cable.keys() : model_.sessions_.network.keys();
}

std::string BridgeModel::Adapters::ModelSessionLedger::device(const std::string& route) const {
    return model_.sessionDeviceKey(route);
}

bool BridgeModel::Adapters::ModelSessionLedger::reserved(const std::string& device) const {
    const auto& reservations = model_.sessions_.owner.reservations();
    return std::any_of(reservations.begin(), reservations.end(), [&](const auto& r) { return r.device == device; });
}

bool BridgeModel::Adapters::ModelModePauses::paused(const std::string& route) const {
    return model_.modePause_ && model_.modePause_->paused(route);
}

void BridgeModel::Adapters::ModelModePauses::set(bool paused, const std::string& route, const std::string& source) {
    if (model_.modePause_) model_.modePause_->set(paused, route, source);
}

bool BridgeModel::Adapters::ModelModePauses::sameDevice(const std::string& a, const std::string& b) const {
    return model_.modePause_ ? model_.modePause_->sameDevice(a, b) : a == b;
}

DeviceSessionOwner::Answer BridgeModel::Adapters::ModelSessionReservations::reserve(
    const std::string& route, BridgeMode mode, bool explicitRoute,
    const std::optional<std::vector<std::string>>& cableCandidates) {
    return model_.reserveRoute(route, mode, explicitRoute, cableCandidates);
}

void BridgeModel::Adapters::ModelSessionReservations::changed() { model_.sessionOwnerChanged(); }

void BridgeModel::Adapters::ModelSessionReservations::awaitAnswer(const std::string& token, const Reply& reply) {
    model_.releases_->awaitAnswer(token, reply);
}

void BridgeModel::Adapters::ModelSessionReservations::watch(const std::shared_ptr<ModeSession>& session,
                                                            const DeviceSessionOwner::Reservation& reservation,
                                                            bool cable, bool peerAnswers) {
    model_.watchStart(session, reservation, cable, peerAnswers);
}

void BridgeModel::Adapters::ModelSessionReservations::release(const std::string& token, const SessionEnd& end,
                                                              const std::optional<std::string>& requestId) {
    model_.releaseReservation(token, end, requestId);
}

bool BridgeModel::Adapters::ModelHostState::hostSleeping() const { return model_.hostSleeping_; }

bool BridgeModel::Adapters::ModelHostState::displaySleeping() const { return model_.sleepArea_->displaySleeping(); }

bool BridgeModel::Adapters::ModelHostState::terminating() const { return model_.terminating_; }

Uuid BridgeModel::Adapters::ModelHostState::sleepGeneration() const { return model_.sleepArea_->sleepGeneration(); }

bool BridgeModel::Adapters::ModelHostState::accepts(const Uuid& generation) const {
    return model_.sleepArea_->accepts(generation);
}

std::optional<DeviceRows::Row> BridgeModel::Adapters::ModelDeviceRows::row(const std::string& route) const {
    const auto* row = findDeviceRow(model_.devices_->rows().get(), route);
    if (!row) return std::nullopt;
    return Row{row->displayName(), row->mode, row->available, row->connected};
}

void BridgeModel::Adapters::ModelDeviceRows::update(const std::string& route,
                                                    const std::function<void(DeviceRow&)>& change) {
    model_.update(route, change);
}

std::vector<CableCandidate> BridgeModel::Adapters::ModelCableRoutes::cables() const { return model_.usbDevices(); }

USBDeviceStatus BridgeModel::Adapters::ModelCableRoutes::status(const std::string& id) const {
    return model_.usbStatus(id);
}

void BridgeModel::Adapters::ModelCableRoutes::update(const std::string& id,
                                                     const std::function<void(USBDeviceStatus&)>& change) {
    model_.updateUSB(id, change);
}

void BridgeModel::Adapters::ModelCableRoutes::select(const std::string& id, BridgeMode mode) {
    if (model_.cables_) model_.cables_->selectAdmitted(id, mode);
}

void BridgeModel::Adapters::ModelCableRoutes::enable(const std::string& id, bool fromAndroid, const Reply& reply) {
    if (model_.cables_) model_.cables_->enableAdmitted(id, fromAndroid, reply);
}

void BridgeModel::Adapters::ModelCableRoutes::stopCompanions(const std::string& id) {
    model_.compatibilityArea_->state().cableUpgrades.cancel(id);
    model_.stopCableSound(id);
}

void BridgeModel::Adapters::ModelCableRoutes::stopControl(const std::string& id) {
    if (model_.cables_) model_.cables_->stopControl(id);
}

bool BridgeModel::Adapters::ModelCableRoutes::upgrading(const std::string& id) const {
    return model_.compatibilityArea_->state().cableUpgrades.isUpgrading(id);
}

std::optional<std::string> BridgeModel::Adapters::ModelCableRoutes::carrying(const std::string& fingerprint) const {
    const auto channel = model_.channelsArea_->state().current.find(fingerprint);
    if (channel == model_.channelsArea_->state().current.end()) return std::nullopt;
    const auto cable = model_.channelsArea_->state().cableLinks.find(channel->second->id());
    if (cable == model_.channelsArea_->state().cableLinks.end()) return std::nullopt;
    return cable->second;
}

std::optional<std::string> BridgeModel::Adapters::ModelCableRoutes::cameraCable() const {
    return model_.activeCameraCable();
}

std::optional<std::string> BridgeModel::Adapters::ModelCableRoutes::filesCable() const {
    return model_.activeFilesCable();
}

USBRequestListenerPool* BridgeModel::Adapters::ModelCableRoutes::listeners() const {
    return model_.cableArea_->state().listeners.get();
}

void BridgeModel::Adapters::ModelCableRoutes::awaitGone(const std::string& id, std::function<void()> then) {
    model_.cableArea_->awaitGone(id, std::move(then));
}

void BridgeModel::Adapters::ModelCableRoutes::forgetDecline(const std::string& id) {
    model_.cableArea_->state().baseDeclined.erase(id);
}

void BridgeModel::Adapters::ModelNetworkStarts::selectAdmitted(const std::string& route, BridgeMode mode) {
    model_.sessionStarts_->selectAdmitted(route, mode);
}

void BridgeModel::Adapters::ModelNetworkStarts::probeThenEnable(const std::string& route, bool androidRequested,
                                                                const Reply& reply) {
    model_.sessionStarts_->probeThenEnable(route, androidRequested, reply);
}

bool BridgeModel::Adapters::ModelNetworkStarts::probing(const std::string& route) const {
    return model_.sessionStarts_->probing(route);
}

bool BridgeModel::Adapters::ModelResumeAttempts::attempting(const std::string& route) const {
    const auto intent = model_.modeResume_->intents()->intent(model_.sessionDeviceKey(route));
    return intent && intent->attempting;
}

void BridgeModel::Adapters::ModelResumeAttempts::ended(const std::string& route, int mode, SessionCause cause) {
    model_.modeResume_->ended(route, mode, cause);
}

std::optional<DisplayModeSelection> BridgeModel::Adapters::ModelDisplayEditors::selection(
    const std::string& route) const {
    return model_.displayModesArea_ ? model_.displayModesArea_->selection(route) : std::nullopt;
}

void BridgeModel::Adapters::ModelDisplayEditors::failed(const std::string& route, const std::string& sentence) {
    if (model_.displayModesArea_) model_.displayModesArea_->failed(route, sentence);
}

bool BridgeModel::Adapters::ModelDisplayEditors::ended(const std::string& route, const std::string& session,
                                                       const std::string& sentence) {
    return model_.displayModesArea_ && model_.displayModesArea_->ended(route, session, sentence);
}

void BridgeModel::Adapters::ModelDisplayEditors::cancel(const std::string& route) {
    if (model_.displayModesArea_) model_.displayModesArea_->cancel(route);
}

void BridgeModel::Adapters::ModelDisplayEditors::restart(const std::string& route) {
    if (model_.displayModesArea_) model_.displayModesArea_->restart(route);
}

void BridgeModel::Adapters::ModelDisplayEditors::observe(const std::shared_ptr<ModeSession>& session,
                                                         const std::string& route) {
    if (model_.displayModesArea_) model_.displayModesArea_->observe(session, route);
}

bool BridgeModel::Adapters::ModelLinkProofs::fresh(const std::string& fingerprint, const std::string& channelID) const {
    return model_.channelsArea_->link().proof.fresh(fingerprint, channelID, model_.uptime());
}

void BridgeModel::Adapters::ModelLinkProofs::proved(const std::string& fingerprint, const std::string& channelID) {
    model_.channelsArea_->link().proof.proved(fingerprint, channelID, model_.uptime());
}

void BridgeModel::Adapters::ModelLinkProofs::dead(const std::string& fingerprint) {
    model_.channelsArea_->link().probeFailed.insert(fingerprint);
}

bool BridgeModel::Adapters::ModelLinkProofs::readsOutcomes(const std::shared_ptr<ControlChannel>& channel) const {
    return model_.readsOutcomes(channel);
}

bool BridgeModel::Adapters::ModelPeerFeatures::supported(const std::string& feature,
                                                         const std::optional<std::string>& peer) const {
    return model_.flowFeatureSupported(feature, peer);
}

bool BridgeModel::Adapters::ModelScreenAccess::screenCapture(bool ask) const {
    return model_.screenRecordingAllowed(ask);
}

bool BridgeModel::Adapters::ModelScreenAccess::inputControl() const { return model_.accessibilityTrusted(); }

void BridgeModel::Adapters::ModelCableSleep::stopRoutes(bool displayOnly) { model_.cableArea_->sleep(displayOnly); }
void BridgeModel::Adapters::ModelCableSleep::resumeRoutes(bool displayOnly) { model_.cableArea_->wake(displayOnly); }
void BridgeModel::Adapters::ModelCableSleep::baseLinksAgain() {
    model_.cableArea_->baseEvent(std::nullopt, std::nullopt);
}

CameraRepair::Action BridgeModel::Adapters::ModelCameraRepair::action() const {
    const auto phase = model_.camera_->state().recovery;
    const bool busy = CameraRecovery::busy(phase) || model_.camera_->activating();
    // An install that gave no camera says why beside the button that tries again.
    const bool resting = phase == CameraRecovery::Phase::none && !busy;
    return Action{CameraRecovery::actionTitle(phase), busy, resting ? model_.camera_->installFailure() : std::nullopt};
}

void BridgeModel::Adapters::ModelCameraRepair::enable() { model_.camera_->enableMacCamera(); }

}  // namespace tandril
