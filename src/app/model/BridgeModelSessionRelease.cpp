// Start watchdogs, session devices, reservation release and outcomes,
// and the read-only questions about running sessions.
#include <algorithm>
#include <cmath>

#include "app/files/ManagedFilesSession.h"
#include "app/mic/PhoneMicArea.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "app/model/BridgeModel.h"
#include "app/model/ModelFacts.h"
#include "app/devices/Devices.h"
#include "app/sleep-wake/SleepWake.h"
#include "app/device-permissions/DevicePermissions.h"
#include "app/device-files/DeviceFiles.h"
#include "app/peer-compatibility/PeerCompatibility.h"
#include "app/orchestration/mode-resume/ModeResume.h"
#include "app/orchestration/mode-switch/ModeSwitchArea.h"
#include "app/orchestration/session-releases/SessionReleases.h"
#include "app/roster/DeviceRouteSelectionPolicy.h"

namespace tandril {

namespace {

bool isCable(const std::string& route) { return route.starts_with("usb:"); }
std::string bareID(const std::string& route) { return route.substr(4); }

}  // namespace

void BridgeModel::sessionOwnerChanged() {
    orchestration_.deviceOutcomes.setIfChanged(sessions_.owner.outcomes());
    ownerChanges_.emit();
}

Connection BridgeModel::watchSessions(std::function<void()> changed) {
    // Told only when the answer changes: what it reads also changes while its answer stays (a
    // camera app waiting for a phone, a transfer's progress), and a waiting update would otherwise
    // never see its sessions come to rest.
    struct Heard {
        std::function<void()> changed;
        std::optional<std::string> last;
    };
    const auto heard = std::make_shared<Heard>(Heard{std::move(changed), updateBlocker()});
    const auto poke = [heard, weak = weak_from_this()](const auto&...) {
        const auto self = weak.lock();
        if (!self) return;
        auto now = self->updateBlocker();
        if (now == heard->last) return;
        heard->last = std::move(now);
        heard->changed();
    };
    auto held = std::make_shared<std::vector<Connection>>();
    // Every reservation, and with it every mode session, goes through the owner.
    held->push_back(ownerChanges_.connect(poke));
    held->push_back(cameraChanges_.observe(poke));
    held->push_back(filesArea_->transfers().connect(poke));
    held->push_back(mic_->linkChanges().connect(poke));
    return Connection([held] { held->clear(); });
}

// ---- Start watchdogs, waiting answers and releases: the area and its forwards ----

std::unique_ptr<SessionReleases> BridgeModel::makeReleases() {
    SessionReleases::Services services{environment_.main, sessions_.owner, adapters_->sessionLedger};
    // The area lives inside the model and goes with it, so its services may hold the model plainly.
    services.uptime = [this] { return uptime(); };
    services.ownerChanged = [this] { sessionOwnerChanged(); };
    services.authenticated = [this](const DeviceSessionOwner::Reservation& reservation, bool cable) {
        resumeRan(reservation.route, reservation.mode);
        if (!cable || !isCable(reservation.route)) return;
        const auto id = bareID(reservation.route);
        modeSwitch_->switcher()->handOverSettled(reservation.route);
        // The cable feature upgrade reads when the session authenticated: its age counts from here.
        compatibilityArea_->state().usbAuthenticated.insert(id);
        compatibilityArea_->state().usbAuthenticatedAt[id] = uptime();
        compatibilityArea_->upgradeCableFlows();
    };
    services.resumes = [this](const std::string& route, int mode, const SessionEnd& end) {
        return modeResume_->ended(route, mode, end.cause, end.refused);
    };
    services.present = [this](const SessionOutcome& outcome, bool androidAnswered) {
        modeSwitch_->present(outcome, androidAnswered);
    };
    services.record = [this](const std::string& category, const std::string& message) { record(category, message); };
    return std::make_unique<SessionReleases>(std::move(services));
}

void BridgeModel::watchStart(const std::shared_ptr<ModeSession>& session,
                             const DeviceSessionOwner::Reservation& reservation, bool cable, bool peerAnswers) {
    releases_->watch(reservation, cable, peerAnswers);
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    session->onMilestone = [weak, reservation, cable](StartWatchdog::Milestone milestone) {
        if (auto self = weak.lock()) self->releases_->reached(reservation, cable, milestone);
    };
    const std::string token = reservation.token;
    session->onAndroidWait = [weak, token](bool waiting) {
        if (auto self = weak.lock()) self->releases_->androidWaits(token, waiting);
    };
}

void BridgeModel::releaseReservation(const std::string& token, const SessionEnd& end,
                                     const std::optional<std::string>& requestId) {
    releases_->release(token, end, requestId);
}

// ---- Session devices ----

void BridgeModel::reconcileSessionDevices() {
    auto intents = modeResume_->intents().get();
    for (const auto& device : intents.waitingDevices())
        if (isCable(device)) intents.rekey(device, sessionDeviceKey(device));
    modeResume_->setIntents(std::move(intents));
    const auto duplicates = sessions_.owner.rekey();
    sessionOwnerChanged();
    for (const auto& reservation : duplicates) {
        if (!orchestration_.mergeStops.insert(reservation.token).second) continue;
        record("one-session", "merged device key; stopping the later session route=" +
                                  ModeSwitcher::routeKind(reservation.route));
        if (isCable(reservation.route)) modeSwitch_->disableUSB(bareID(reservation.route), SessionCause::stoppedOnMac);
        else disable(reservation.route);
    }
}

void BridgeModel::finishWifiHold(const std::string& route, const std::string& token, const SessionEnd& end) {
    if (sessions_.network.token(route) == token) return;
    releaseReservation(token, end, std::nullopt);
    orchestration_.mergeStops.erase(token);
}

void BridgeModel::rememberedDevicesChanged() {
    // Re-key first, so the features below are remembered for the device the cable now belongs to.
    reconcileSessionDevices();
    compatibilityArea_->rememberCableFlowFeatures(std::nullopt);
}

std::optional<std::string> BridgeModel::cableOwner(const std::string& id) const {
    if (cables_)
        if (auto fingerprint = cables_->controlFingerprint(id)) return fingerprint;
    const auto& usbToLocal = remembered_->usbToLocal();
    const auto local = usbToLocal.find(id);
    if (local == usbToLocal.end()) return std::nullopt;
    for (const auto& row : devices_->rows().get())
        if (row.id == local->second) return local->second;
    return std::nullopt;
}

DeviceSessionOwner::Answer BridgeModel::reserveRoute(const std::string& route, BridgeMode mode, bool explicitRoute,
                                                     const std::optional<std::vector<std::string>>& cableCandidates) {
    auto answer = sessions_.owner.reserve(route, rawValue(mode), explicitRoute, cableCandidates);
    sessionOwnerChanged();
    return answer;
}

bool BridgeModel::recordCableSession(const std::string& id, const std::shared_ptr<ModeSession>& session,
                                     const DeviceSessionOwner::Reservation& reservation, const Reply& reply) {
    if (!sessions_.cable.insert(session, id, reservation, sessions_.owner)) return false;
    releases_->awaitAnswer(reservation.token, reply);
    watchStart(session, reservation, true, true);
    return true;
}

std::shared_ptr<ModeSession> BridgeModel::removeCableSession(const std::string& id) {
    return sessions_.cable.removeValue(id).value_or(nullptr);
}

// ---- Release and outcomes ----

std::optional<SessionOutcome> BridgeModel::outcome(const std::optional<std::string>& route) const {
    if (!route) return std::nullopt;
    return sessions_.owner.outcome(*route);
}

void BridgeModel::dismissOutcome(const std::string& route) {
    sessions_.owner.dismissOutcome(route);
    sessionOwnerChanged();
}

bool BridgeModel::readsOutcomes(const ChannelPtr& channel) const {
    return channel && channelsArea_->state().outcomeClocks.count(channel->id()) > 0;
}

// ---- Read-only questions ----

std::optional<std::string> BridgeModel::updateBlocker() const {
    const auto& reservations = sessions_.owner.reservations();
    if (!reservations.empty()) {
        const auto oldest = std::min_element(reservations.begin(), reservations.end(),
                                             [](const auto& a, const auto& b) { return a.order < b.order; });
        const auto m = bridgeModeFromRaw(oldest->mode);
        return m ? title(*m) : "a session";
    }
    for (const auto* table : {&sessions_.network, &sessions_.cable})
        if (!table->isEmpty()) return title(table->begin()->second->mode());
    // A camera on either route: the Wi-Fi camera's run, or the cable camera's run or its cable.
    if (camera_ && (camera_->wifiCameraRuns() || camera_->usbCameraOwned())) return "Camera";
    if (activeCameraCable()) return "Camera";
    for (const auto* browsers : {&filesArea_->state().managed, &filesArea_->entryState().usbManaged})
        for (const auto& [id, session] : *browsers)
            if (session && session->transfer->has_value()) return "the file transfer";
    if (!filesArea_->state().sessions.empty()) return "the file transfer";
    if (activeFilesCable()) return "the file transfer";
    if (micRunning()) return "the phone microphone";
    return std::nullopt;
}

std::optional<std::string> BridgeModel::sessionRoute(const std::set<std::string>& networkIDs,
                                                     const std::set<std::string>& usbIDs) const {
    std::set<std::string> routes = networkIDs;
    for (const auto& id : usbIDs) routes.insert("usb:" + id);
    const DeviceSessionOwner::Reservation* best = nullptr;
    for (const auto& r : sessions_.owner.reservations())
        if (routes.count(r.route) && (!best || r.order < best->order)) best = &r;
    if (!best) return std::nullopt;
    return best->route;
}

bool BridgeModel::filesBrowserBusy(const std::string& networkID) const {
    const auto found = filesArea_->state().managed.find(networkID);
    const ManagedFilesSession* session = found == filesArea_->state().managed.end() ? nullptr : found->second.get();
    const bool window = permissions_->state().filesWindowPresented && permissions_->state().filesWindowPresented(networkID);
    return DeviceRouteSelectionPolicy::filesAreBusy(
        window, session && session->loading.get(), session && session->transfer->has_value(),
        session && session->reconnectState.get() == ManagedFilesSession::ReconnectState::reconnecting);
}

bool BridgeModel::routeSelectionIsBusy(const std::set<std::string>& networkIDs,
                                       const std::set<std::string>& usbIDs) const {
    if (hostSleeping_ || sleepArea_->hostSleeping() || sleepArea_->displaySleeping()) return true;
    for (const auto& id : networkIDs) {
        if (sessions_.network[id].has_value() || filesArea_->busy(id) || filesBrowserBusy(id)) return true;
        // The Wi-Fi camera session joins the model later: no camera channel can match yet.
        for (const auto& row : devices_->rows().get())
            if (row.id == id && row.enabled) return true;
    }
    const auto camera = activeCameraCable();
    const auto files = activeFilesCable();
    const auto selected = cables_ ? cables_->selected() : std::nullopt;
    for (const auto& id : usbIDs) {
        if (sessions_.cable[id].has_value()) return true;
        const auto status = usbStatus(id);
        if (status.enabled || status.stopping) return true;
        if (camera == id || files == id) return true;
        if (selected == id && filesArea_->busy(DeviceFilesState::usbKey)) return true;
        // Files browser sessions over the cable come with the cable route.
    }
    return false;
}

bool BridgeModel::cableFilesAvailable() const {
    if (hostSleeping_) return false;
    const auto selected = cables_ ? cables_->selected() : std::nullopt;
    if (!selected) return false;
    const auto devices = usbDevices();
    const bool listed = std::any_of(devices.begin(), devices.end(),
                                    [&](const CableCandidate& c) { return c.id == *selected && c.present; });
    const bool mediaOwned =
        sessions_.cable[*selected].has_value() || usbStatus(*selected).stopping || activeCameraCable() == selected;
    // A cable transfer owns the cable from its file choice on, not only once it runs.
    const bool filesOwned = filesArea_ && filesArea_->busy(DeviceFilesState::usbKey);
    return listed && !mediaOwned && !filesOwned && !activeFilesCable();
}

std::optional<std::string> BridgeModel::activeCameraCable() const {
    return camera_ ? camera_->state().activeUSBCameraID : std::nullopt;
}

std::optional<std::string> BridgeModel::activeFilesCable() const {
    return filesArea_ ? *filesArea_->entryState().activeUSBFilesID : std::nullopt;
}

}  // namespace tandril
