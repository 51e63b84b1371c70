// The camera over the cable: a camera run of its own, the camera lanes of the runs that hold the
// cable, and the camera's moves between the cable, a lane and the network.
#include "app/facts/CableActions.h"
#include "app/facts/CableFacts.h"
#include "app/camera/CameraCablePolicy.h"
#include "app/camera/area/CameraArea.h"
#include "app/camera/session/CameraTexts.h"
#include "app/camera/area/CameraSwitchFacts.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "app/camera/area/CameraRevisions.h"
#include "app/facts/HostState.h"
#include "platform/defaults/SettingSaves.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {

bool CameraArea::modeRecorded(const std::string& usbID) const { return services_.cable.session(usbID).has_value(); }
bool CameraArea::stopping(const std::string& usbID) const { return services_.cable.status(usbID).stopping; }

bool CameraArea::modeHolds(const std::string& usbID) const {
    return modeRecorded(usbID) ||
           stopping(usbID);
}

bool CameraArea::usbCameraAvailable() const {
    if (!extensionAvailable() || sleeping()) return false;
    const auto selected = services_.cable.selected();
    std::optional<int> candidates;
    if (selected) candidates = services_.cable.present(*selected) ? 1 : 0;
    const bool modeOwned = selected && modeHolds(*selected);
    const bool filesOwned = selected && services_.cable.filesBusy(*selected);
    return UsbCameraAvailability::canStart(candidates, wifi_ != nullptr, usb_ != nullptr, modeOwned, filesOwned);
}

bool CameraArea::usbCameraLaneAvailable() const {
    const auto selected = services_.cable.selected();
    if (!selected || !extensionAvailable() || sleeping() || quitting() || usb_ || wifi_) return false;
    const bool held = modeRecorded(*selected) ||
                      services_.cable.baseLink(*selected);
    return held && cameraLaneReady(*selected);
}

bool CameraArea::refuseCableCamera(const std::optional<std::string>& usbID) {
    if (!usbID) return false;
    const auto phone = owner(usbID);
    if (phone && switchIsOn(*phone)) return false;
    std::string name;
    if (phone && row(*phone)) name = row(*phone)->displayName;
    else name = services_.cable.name(*usbID);
    state_.usbCameraMessage = CameraPhoneStates::offDetail(name);
    announce();
    return true;
}

bool CameraArea::cameraLaneReady(const std::string& usbID) const {
    const auto found = lanes_.find(usbID);
    return found != lanes_.end() && found->second && found->second->isReady() && services_.cable.cameraLane(usbID);
}

void CameraArea::startUSBCamera() {
    requireMainQueue(services_.main);
    const auto selected = services_.cable.selected();
    if (refuseCableCamera(selected)) return;
    if (selected && !modeRecorded(*selected) &&
        !stopping(*selected) && !usb_ && !wifi_ && services_.cable.listed(*selected) && services_.cable.baseWanted(*selected) &&
        services_.cable.cameraLane(*selected)) {
        const bool automatic = state_.nextUSBCameraAuto.value_or(false);
        state_.nextUSBCameraAuto.reset();
        if (services_.cable.baseLink(*selected) && cameraLaneReady(*selected)) {
            record("camera starts on the cable base link's lane");
            startLaneCamera(*selected, automatic);
        } else {
            record("camera waits for the cable base link's lane");
            state_.pendingLaneCamera = State::PendingLane{*selected, automatic};
            services_.cableActions.reconcileListeners();
        }
        return;
    }
    if (services_.cable.listenersIdle()) {
        startUSBCameraNow();
        return;
    }
    std::weak_ptr<CameraArea> weak = weak_from_this();
    services_.cableActions.free(selected, [weak] {
        if (auto self = weak.lock()) self->startUSBCameraNow();
    });
}

void CameraArea::startUSBCameraNow() {
    requireMainQueue(services_.main);
    const auto selected = services_.cable.selected();
    if (refuseCableCamera(selected)) return;
    const auto phone = owner(selected);
    if (selected && modeHolds(*selected)) {
        using Start = CameraCablePolicy::CameraStart;
        switch (CameraCablePolicy::cameraStart(true, cameraLaneReady(*selected), wifiCameraRoute(phone))) {
            case Start::lane:
                record("a mode holds the cable: camera starts on its camera lane");
                startLaneCamera(*selected, state_.nextUSBCameraAuto.value_or(false));
                state_.nextUSBCameraAuto.reset();
                break;
            case Start::wifi:
                record("a mode holds the cable: camera starts over Wi-Fi");
                if (phone) startCamera(*phone);
                break;
            case Start::needsWiFi:
            case Start::cable: {
                const auto title = services_.cable.modeTitle(*selected);
                const auto cable = services_.cable.name(*selected);
                std::string text = "Camera needs Wi‑Fi while ";
                text += title;
                text += " uses the cable. Connect ";
                text += cable;
                text += " to this Mac’s Wi‑Fi to run both.";
                state_.usbCameraMessage = text;
                announce();
                break;
            }
        }
        return;
    }
    if (!usbCameraAvailable() || quitting() || sleeping() || !selected) {
        state_.usbCameraMessage =
            "USB Camera needs one connected Android and an idle cable and camera. Existing sessions keep their connection.";
        announce();
        return;
    }
    auto run = services_.makeCableRun ? services_.makeCableRun(*selected, phone) : nullptr;
    if (!run) {
        state_.usbCameraMessage = "USB Camera could not be prepared. Try again.";
        announce();
        return;
    }
    run->setCameraName(foundCameraName(phone));
    usb_ = run;
    usbRidesLane_ = false;
    state_.activeUSBCameraID = selected;
    if (phone) (void)SettingSaves::stored(services_.defaults.set(lastDeviceKey, *phone), "the camera's phone");
    services_.cableActions.setMessage(*selected, "Cable in use by Camera. Display and Files remain available over Wi-Fi.");
    installCableHandlers(run, false, *selected);
    if (state_.nextUSBCameraAuto) {
        state_.autoStarted = *state_.nextUSBCameraAuto;
        state_.nextUSBCameraAuto.reset();
    }
    announce();
    run->start();
}

void CameraArea::installCableHandlers(const std::shared_ptr<CableCameraRun>& run, bool lane, const std::string& usbID) {
    std::weak_ptr<CameraArea> weak = weak_from_this();
    std::weak_ptr<CableCameraRun> weakRun = run;
    run->setHandlers(
        [weak, weakRun](const std::string& text) {
            auto self = weak.lock();
            auto session = weakRun.lock();
            if (!self || !session || session != self->usb_) return;
            self->state_.usbCameraMessage = text;
            self->announce();
        },
        [weak, weakRun, lane, usbID] {
            auto self = weak.lock();
            auto session = weakRun.lock();
            if (!self || !session || session != self->usb_ || !session->isFinished()) return;
            self->cableRunFinished(session, lane, usbID);
        });
}

void CameraArea::cableRunFinished(const std::shared_ptr<CableCameraRun>&, bool lane, const std::string& usbID) {
    usb_.reset();
    state_.activeUSBCameraID.reset();
    if (lane) {
        // A lane camera that ended by itself while its mode goes on does not follow the cable.
        if (modeRecorded(usbID) &&
            !stopping(usbID))
            state_.laneCameraFollows.erase(usbID);
        announce();
        handBackCameraIfReady(usbID);
        return;
    }
    announce();
    services_.cableActions.reconcileListeners();
    if (state_.pendingCameraMove) {
        auto move = std::move(*state_.pendingCameraMove);
        state_.pendingCameraMove.reset();
        continueCameraOnWiFi(std::move(move));
    }
    if (state_.cameraLaneStop) {
        auto then = std::move(state_.cameraLaneStop);
        state_.cameraLaneStop = nullptr;
        then();
    }
}

void CameraArea::stopUSBCamera() {
    requireMainQueue(services_.main);
    if (state_.activeUSBCameraID) {
        state_.laneCameraFollows.erase(*state_.activeUSBCameraID);
        state_.cameraHandback.erase(*state_.activeUSBCameraID);
    }
    const std::optional<std::string> pending =
        state_.pendingLaneCamera ? std::optional(state_.pendingLaneCamera->id) : std::nullopt;
    if (pending == state_.activeUSBCameraID) state_.pendingLaneCamera.reset();
    if (usb_) usb_->stop(cameraOffText(foundCameraName(owner(state_.activeUSBCameraID))));
    announce();
}

bool CameraArea::usbCameraCanSwitch() const {
    if (!usb_ || !usb_->canSwitch() || !state_.activeUSBCameraID) return false;
    const auto agreed = services_.revisions.cameraRevision(owner(state_.activeUSBCameraID));
    return std::max(usb_->cameraRevision(), agreed) >= switchRevision;
}

void CameraArea::switchUSBCamera() {
    requireMainQueue(services_.main);
    if (!usbCameraCanSwitch() || !usb_) return;
    const bool queued = usb_->switchCamera();
    record(std::string("switch requested (USB) ") + (queued ? "queued" : "not capturing"));
}

void CameraArea::startLaneCamera(const std::string& usbID, bool automatic) {
    requireMainQueue(services_.main);
    if (refuseCableCamera(usbID)) return;
    const auto title = services_.cable.modeTitle(usbID);
    const auto lane = lanes_.find(usbID);
    if (lane == lanes_.end() || usb_ || wifi_ || !extensionAvailable() || sleeping() || quitting()) {
        std::string text = "Camera couldn’t start on the cable while ";
        text += title;
        text += " runs. Start it again.";
        state_.usbCameraMessage = text;
        announce();
        return;
    }
    const auto phone = owner(usbID);
    auto run = services_.makeLaneRun ? services_.makeLaneRun(lane->second, phone) : nullptr;
    if (!run) {
        state_.usbCameraMessage = "USB Camera could not be prepared. Try again.";
        announce();
        return;
    }
    run->setCameraName(foundCameraName(phone));
    usb_ = run;
    usbRidesLane_ = true;
    state_.activeUSBCameraID = usbID;
    state_.laneCameraFollows[usbID] = automatic;
    state_.autoStarted = automatic;
    if (phone) (void)SettingSaves::stored(services_.defaults.set(lastDeviceKey, *phone), "the camera's phone");
    installCableHandlers(run, true, usbID);
    // On the cable base link's lane no mode runs, and the caller has said where the camera goes.
    if (modeRecorded(usbID) ||
        stopping(usbID)) {
        std::string line = "camera starts on the ";
        line += title;
        line += " session's camera lane";
        record(line);
    }
    announce();
    run->start();
}

void CameraArea::continueCameraOnWiFi(State::Move move) {
    requireMainQueue(services_.main);
    startCamera(move.owner);
    const bool started = cameraOwnedBy(move.owner);
    state_.autoStarted = move.automatic && started;
    record(std::string("camera continues over Wi-Fi: ") + (started ? "started" : "could not start"));
    if (move.then) move.then();
}

void CameraArea::registerLane(const std::string& usbID, std::shared_ptr<CameraLaneHandle> lane) {
    requireMainQueue(services_.main);
    auto& slot = lanes_[usbID];
    if (slot && slot != lane) slot->close();
    slot = std::move(lane);
}

std::function<void()> CameraArea::laneReadyAction(const std::string& usbID, const std::shared_ptr<CameraLaneHandle>& lane) {
    std::weak_ptr<CameraArea> weak = weak_from_this();
    std::weak_ptr<CameraLaneHandle> weakLane = lane;
    Queue& main = services_.main;
    return [weak, weakLane, usbID, &main] {
        main.async([weak, weakLane, usbID] {
            auto self = weak.lock();
            auto opened = weakLane.lock();
            if (self && opened) self->cameraLaneOpened(usbID, opened);
        });
    };
}

void CameraArea::cameraLaneOpened(const std::string& usbID, const std::shared_ptr<CameraLaneHandle>& lane) {
    requireMainQueue(services_.main);
    const auto found = lanes_.find(usbID);
    if (found == lanes_.end() || found->second != lane) return;
    if (!state_.pendingLaneCamera || state_.pendingLaneCamera->id != usbID) return;
    const bool automatic = state_.pendingLaneCamera->automatic;
    state_.pendingLaneCamera.reset();
    startLaneCamera(usbID, automatic);
}

void CameraArea::cameraLaneEnded(const std::string& usbID, bool nextSessionStarting) {
    requireMainQueue(services_.main);
    if (const auto found = lanes_.find(usbID); found != lanes_.end()) {
        if (found->second) found->second->close();
        lanes_.erase(found);
    }
    std::optional<bool> follows;
    if (const auto found = state_.laneCameraFollows.find(usbID); found != state_.laneCameraFollows.end()) {
        follows = found->second;
        state_.laneCameraFollows.erase(found);
    }
    if (state_.pendingLaneCamera && state_.pendingLaneCamera->id == usbID) {
        follows = state_.pendingLaneCamera->automatic;
        state_.pendingLaneCamera.reset();
    }
    switch (CameraCablePolicy::modeEnd(follows.has_value(), nextSessionStarting)) {
        case CameraCablePolicy::ModeEnd::nothing: break;
        case CameraCablePolicy::ModeEnd::nextSession:
            state_.pendingLaneCamera = State::PendingLane{usbID, follows.value_or(false)};
            break;
        case CameraCablePolicy::ModeEnd::handBackToCable: state_.cameraHandback[usbID] = follows.value_or(false); break;
    }
}

void CameraArea::handBackCameraIfReady(const std::string& usbID) {
    requireMainQueue(services_.main);
    const auto found = state_.cameraHandback.find(usbID);
    if (found == state_.cameraHandback.end() || usb_ || modeHolds(usbID) || sleeping() || quitting()) return;
    const bool automatic = found->second;
    state_.cameraHandback.erase(found);
    const auto selected = services_.cable.selected();
    if (selected != usbID || !services_.cable.present(usbID)) return;
    record("the mode ended: the camera holds the cable alone again");
    state_.nextUSBCameraAuto = automatic;
    startUSBCamera();
}

bool CameraArea::laneRegistered(const std::string& usbID, const std::shared_ptr<CameraLaneHandle>& lane) const {
    const auto found = lanes_.find(usbID);
    return lane && found != lanes_.end() && found->second == lane;
}

void CameraArea::startWaitingCameraOnOwnRun(const std::string& usbID) {
    requireMainQueue(services_.main);
    if (!state_.pendingLaneCamera || state_.pendingLaneCamera->id != usbID) return;
    state_.nextUSBCameraAuto = state_.pendingLaneCamera->automatic;
    state_.pendingLaneCamera.reset();
    std::weak_ptr<CameraArea> weak = weak_from_this();
    services_.main.async([weak] {
        if (auto self = weak.lock()) self->startUSBCamera();
    });
}

// A camera on a lane shares the cable with the lane's run; only a run of its own holds it.
bool CameraArea::cameraHolds(const std::string& usbID) const {
    return usb_ && state_.activeUSBCameraID == usbID && !usbRidesLane_;
}

bool CameraArea::makeRoomForMode(const std::string& usbID, bool laneOffered, std::function<void()> then) {
    requireMainQueue(services_.main);
    const auto phone = owner(usbID);
    using Start = CameraCablePolicy::ModeStart;
    switch (CameraCablePolicy::modeStart(cameraHolds(usbID), laneOffered, wifiCameraRoute(phone))) {
        case Start::start: then(); return true;
        case Start::restartCameraInSession:
            if (state_.cameraLaneStop) return false;
            state_.pendingLaneCamera = State::PendingLane{usbID, state_.autoStarted};
            state_.cameraLaneStop = std::move(then);
            if (usb_) usb_->stop(cameraOffText(foundCameraName(owner(state_.activeUSBCameraID))));
            return true;
        case Start::moveCameraToWiFi:
            if (state_.pendingCameraMove || !phone) return false;
            state_.pendingCameraMove = State::Move{*phone, state_.autoStarted, std::move(then)};
            if (usb_) usb_->stop(cameraOffText(foundCameraName(owner(state_.activeUSBCameraID))));
            return true;
        case Start::refuseNeedsWiFi: return false;
    }
    return false;
}

}  // namespace tandril
