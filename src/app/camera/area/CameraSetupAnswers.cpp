#include "app/camera/area/CameraSetupAnswers.h"

#include "app/camera/area/CameraArea.h"
#include "app/camera/area/FreshCameraProcess.h"
#include "app/camera/setup/CameraExtensionInstaller.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "app/orchestration/SessionLedger.h"

namespace tandril {

bool CameraInstallerAnswers::isPresent() {
    auto area = area_.lock();
    return area && area->presentAfterUpdate();
}

bool CameraInstallerAnswers::inThisApp() {
    auto area = area_.lock();
    return area && area->extensionAvailable();
}

std::optional<int> CameraInstallerAnswers::viewers() {
    auto area = area_.lock();
    if (!area) return std::nullopt;
    return area->services_.fresh.viewers();
}

bool CameraInstallerAnswers::hostStreaming() {
    auto area = area_.lock();
    return area && area->streaming();
}

std::optional<int> CameraInstallerAnswers::runningProcess() {
    auto area = area_.lock();
    if (!area || !area->services_.cameraSystem) return std::nullopt;
    return area->services_.cameraSystem->programProcess();
}

void CameraInstallerAnswers::status(const std::string& text) {
    if (auto area = area_.lock()) {
        area->state_.extensionMessage = text;
        area->announce();
    }
}

void CameraInstallerAnswers::log(const std::string& line) { AppDiagnostics::record("camera", line); }

void CameraInstallerAnswers::recovery(CameraRecovery::Phase phase) {
    if (auto area = area_.lock()) {
        area->state_.recovery = phase;
        area->announce();
    }
}

void CameraInstallerAnswers::settled() {
    if (auto area = area_.lock()) {
        area->startOnDemand();
        area->startAttach();
    }
}

void CameraInstallerAnswers::quiesce() {
    if (auto area = area_.lock()) area->stopOnDemand();
}

bool CameraAttachAnswers::inProcess() {
    auto area = area_.lock();
    return area && area->extensionAvailable();
}

bool CameraAttachAnswers::freshProcess() {
    auto area = area_.lock();
    return area && area->services_.fresh.present();
}

bool CameraAttachAnswers::extensionEnabled() {
    auto area = area_.lock();
    return area && area->installer_ && area->installer_->enabledVersionKnown().has_value();
}

bool CameraAttachAnswers::busy() {
    auto area = area_.lock();
    if (!area) return true;
    return area->streaming() || !area->services_.ledger.running().empty() ||
           (area->services_.filesBusy && area->services_.filesBusy());
}

bool CameraAttachAnswers::paused() {
    auto area = area_.lock();
    return !area || (area->installer_ && area->installer_->quiescing());
}

void CameraAttachAnswers::attached() {
    if (auto area = area_.lock()) {
        if (area->installer_) area->installer_->cameraAttached();
        area->announce();
    }
}

void CameraAttachAnswers::relaunch() {
    if (auto area = area_.lock()) area->relaunchForCamera();
}

void CameraAttachAnswers::renewView() {
    if (auto area = area_.lock(); area && area->services_.cameraSystem) area->services_.cameraSystem->renew();
}

void CameraAttachAnswers::log(const std::string& line) { AppDiagnostics::record("camera", line); }

}  // namespace tandril
