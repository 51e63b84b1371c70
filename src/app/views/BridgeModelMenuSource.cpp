#include "app/views/BridgeModelMenuSource.h"

#include "app/clipboard/ClipboardLink.h"
#include "app/messages/MessagesModel.h"
#include "app/mic/PhoneMicArea.h"
#include "app/model/BridgeModel.h"
#include "app/clipboard/SharedClipboard.h"
#include "app/devices/Devices.h"
#include "app/account-route/AccountRoute.h"
#include "app/local-link/LocalRoute.h"
#include "app/link/ControlChannels.h"
#include "app/cards/Cards.h"
#include "app/device-permissions/DevicePermissions.h"
#include "app/cable/CableArea.h"
#include "app/device-files/DeviceFiles.h"
#include "app/peer-compatibility/PeerCompatibility.h"
#include "app/orchestration/mode-pause/ModePauses.h"
#include "app/orchestration/mode-resume/ModeResume.h"
#include "app/orchestration/mode-switch/ModeSwitchArea.h"
#include "app/notifications/NativeNotifications.h"
#include "app/orchestration/display-modes/DisplayModes.h"
#include "app/roster/AndroidModelCatalog.h"
#include "app/roster/FilesEntryPolicy.h"
#include "platform/log/Log.h"

namespace tandril {

namespace {
const Logger& logger() {
    static const Logger instance("app", "device-menu");
    return instance;
}
}  // namespace

BridgeModelMenuSource::BridgeModelMenuSource(std::shared_ptr<BridgeModel> model) : model_(std::move(model)) {
    const auto poke = [this](const auto&) {
        if (changed_) changed_();
    };
    watches_.push_back(model_->devices().rows().observe(poke));
    watches_.push_back(model_->accountRoute().state().busy.observe(poke));
    watches_.push_back(model_->localRoute().state().refusedNotice.observe(poke));
    watches_.push_back(model_->controlChannels().link().causes.observe(poke));
    if (auto* clipboard = model_->sharedClipboard().link()) watches_.push_back(clipboard->devices().observe(poke));
    auto& orchestration = model_->orchestration();
    watches_.push_back(orchestration.deviceOutcomes.observe(poke));
    watches_.push_back(model_->modeResume().intents().observe(poke));
    watches_.push_back(model_->displayModes().editors().observe(poke));
    watches_.push_back(model_->deviceFiles().state().messages.observe(poke));
    watches_.push_back(orchestration.continuedNotice.observe(poke));
    watches_.push_back(orchestration.flowSoundNotice.observe(poke));
    watches_.push_back(model_->peerCompatibility().state().peerCompatibility.observe(poke));
    watches_.push_back(model_->peerCompatibility().state().checks.observe(poke));
    auto& cable = model_->cableArea().state();
    watches_.push_back(cable.devices.observe(poke));
    watches_.push_back(cable.states.observe(poke));
    watches_.push_back(cable.selectedID.observe(poke));
    watches_.push_back(cable.discoveryMessage.observe(poke));
    watches_.push_back(model_->devicePermissions().state().devicePermissions.observe(poke));
    watches_.push_back(model_->devicePermissions().state().cameraPhoneReadiness.observe(poke));
    // The camera area announces each change of a camera's state (its line, its controls).
    watches_.push_back(model_->cameraChanges().observe(poke));
    // The microphone row: the phone's report, the link's phase and whether the node is listed.
    watches_.push_back(model_->mic().linkStatus().observe(poke));
    watches_.push_back(model_->mic().peers().observe(poke));
    watches_.push_back(model_->mic().installedSeen().observe(poke));
}

BridgeModelMenuSource::~BridgeModelMenuSource() = default;

std::vector<DeviceRow> BridgeModelMenuSource::devices() const { return model_->devices().rows().get(); }

std::vector<DeviceMenuCable> BridgeModelMenuSource::usbDevices() const {
    std::vector<DeviceMenuCable> out;
    for (const auto& candidate : *model_->cableArea().state().devices) out.push_back({candidate.id, candidate.title(), candidate.present});
    return out;
}

std::vector<PhysicalDevice> BridgeModelMenuSource::physicalDevices() const { return model_->physicalDevices(); }

bool BridgeModelMenuSource::usbEnabled(const std::string& usbID) const { return model_->usbStatus(usbID).enabled; }
std::optional<std::string> BridgeModelMenuSource::selectedUSBID() const { return *model_->cableArea().state().selectedID; }
std::optional<std::string> BridgeModelMenuSource::cableOwner(const std::string& usbID) const { return model_->cableOwner(usbID); }
std::optional<std::string> BridgeModelMenuSource::sessionRoute(const std::set<std::string>& networkIDs,
                                                               const std::set<std::string>& usbIDs) const {
    return model_->sessionRoute(networkIDs, usbIDs);
}
bool BridgeModelMenuSource::routeSelectionIsBusy(const std::set<std::string>& networkIDs,
                                                 const std::set<std::string>& usbIDs) const {
    return model_->routeSelectionIsBusy(networkIDs, usbIDs);
}

DeviceMenuCableStatus BridgeModelMenuSource::cableStatus(const std::optional<std::string>& usbID) const {
    const USBDeviceStatus status = model_->usbStatus(usbID);
    return {status.mode, status.enabled, status.stopping, status.connected, status.message, status.error};
}

bool BridgeModelMenuSource::usbMediaCanStart(const std::string& usbID) const { return model_->usbMediaCanStart(usbID); }
std::optional<CableBaseLinkPolicy::Decline> BridgeModelMenuSource::cableLinkNote(const std::set<std::string>&) const {
    return std::nullopt;
}
std::map<std::string, MacLinkCause> BridgeModelMenuSource::linkCauses() const { return model_->controlChannels().link().causes.get(); }
std::optional<DeviceMenuResume> BridgeModelMenuSource::resumeStatus(const std::vector<std::string>& routes,
                                                                    const std::string& phone) const {
    const auto line = model_->modeResume().status(routes, phone);
    if (!line) return std::nullopt;
    return DeviceMenuResume{line->device, line->line, line->cause, line->working};
}
std::optional<SessionOutcome> BridgeModelMenuSource::outcome(const std::string& route) const { return model_->outcome(route); }
bool BridgeModelMenuSource::sessionInFlight(const std::string& route) const {
    return model_->modeSwitch().inFlight(route);
}
bool BridgeModelMenuSource::phoneMicOn(const std::string&) const { return false; }
bool BridgeModelMenuSource::phoneMicWifiLive(const std::optional<std::string>& deviceID) const {
    return model_->mic().wifiLive(deviceID);
}
std::optional<std::string> BridgeModelMenuSource::busyFilesMessage(const std::string& key) const {
    if (!model_->deviceFiles().busy(key)) return std::nullopt;
    const auto& messages = model_->deviceFiles().state().messages.get();
    const auto found = messages.find(key);
    return found == messages.end() ? std::nullopt : std::optional(found->second);
}

bool BridgeModelMenuSource::linkedByCable(const std::string& deviceID) const {
    const auto& channels = model_->controlChannels().state();
    const auto it = channels.current.find(deviceID);
    return it != channels.current.end() && it->second && channels.cableLinks.count(it->second->id()) > 0;
}

bool BridgeModelMenuSource::busy() const { return model_->accountRoute().state().busy.get(); }

RefusedDeviceNotice BridgeModelMenuSource::refusedNotice() const { return model_->localRoute().state().refusedNotice.get(); }

void BridgeModelMenuSource::clearRefusedNotice() {
    model_->localRoute().state().refusedNotice.modify([](RefusedDeviceNotice& notice) { notice.clear(); });
}

bool BridgeModelMenuSource::updateNeedsAttention() const { return updateNeedsAttention_ && updateNeedsAttention_(); }

void BridgeModelMenuSource::followUpdates(std::function<bool()> needsAttention, Signal<>* changed) {
    updateNeedsAttention_ = std::move(needsAttention);
    if (changed)
        watches_.push_back(changed->connect([this] {
            if (changed_) changed_();
        }));
}

void BridgeModelMenuSource::setChanged(std::function<void()> changed) { changed_ = std::move(changed); }

void BridgeModelMenuSource::toggleLocalConnection(const std::string& deviceID) { model_->devices().toggleLocalConnection(deviceID); }

void BridgeModelMenuSource::notBuilt(const std::string& what) const { logger().info(what + " is not part of this build"); }

void BridgeModelMenuSource::activateMode(const std::string& route, BridgeMode mode) {
    model_->modeSwitch().activate(route, mode, "menu", nullptr);
}
std::optional<MessagesCapabilities> BridgeModelMenuSource::messagesCapabilities(const std::string& deviceID) const {
    const auto& devices = model_->messages().devices.get();
    const auto it = devices.find(deviceID);
    if (it == devices.end()) return std::nullopt;
    return it->second.capabilities;
}

std::optional<std::string> BridgeModelMenuSource::notificationStatus(const std::string& deviceID) const {
    const auto& devices = model_->notifications().devices.get();
    const auto it = devices.find(deviceID);
    if (it == devices.end()) return std::nullopt;
    return it->second.status;
}

DeviceMenuFilesEntry BridgeModelMenuSource::filesEntry(const std::optional<std::string>& networkID,
                                                       const std::optional<std::string>& usbID) const {
    // The model's own decision: it knows whether a control channel to the phone is up, which the
    // device row alone does not say.
    const auto action = model_->deviceFiles().entry(networkID, usbID);
    return {model_->deviceFiles().entryDetail(networkID, usbID), action.title()};
}

std::optional<std::string> BridgeModelMenuSource::compatibilityPeerID(const std::optional<std::string>& networkID,
                                                                      const std::optional<std::string>& usbID) const {
    return usbID ? std::nullopt : networkID;
}

std::optional<std::string> BridgeModelMenuSource::clipboardDetail(const std::string& deviceID, const std::string&) const {
    // The model words the phone itself.
    return model_->sharedClipboard().detail(deviceID);
}
std::optional<std::string> BridgeModelMenuSource::phoneMicDevice(const std::optional<std::string>& usbID) const {
    return usbID ? model_->cableOwner(*usbID) : std::nullopt;
}
DeviceMenuMicrophone BridgeModelMenuSource::phoneMicrophone(const std::optional<std::string>& deviceID,
                                                            const std::string& phone) const {
    auto& mic = model_->mic();
    const auto peer = mic.peer(deviceID);
    std::optional<PhoneMicLinkStatus> status;
    if (deviceID)
        if (const auto found = mic.linkStatus()->find(*deviceID); found != mic.linkStatus()->end()) status = found->second;
    return {peer ? std::optional(peer->shownOn()) : std::nullopt,
            PhoneMicLinkStatus::detail(peer, status, phone, mic.installed(), mic.reachable(deviceID))};
}
void BridgeModelMenuSource::openNotifications(const std::optional<std::string>& deviceID) {
    if (notificationSettings) {
        notificationSettings(deviceID);
    } else {
        notBuilt("the notification settings");
    }
}
void BridgeModelMenuSource::performFilesEntry(const std::optional<std::string>& networkID,
                                              const std::optional<std::string>& usbID) {
    // The model takes every step of the Files row: open over Wi-Fi or the cable, reconnect, ask.
    model_->deviceFiles().performEntry(networkID, usbID);
}
void BridgeModelMenuSource::setPhoneMicrophone(const std::string& deviceID, bool on) {
    model_->mic().setPhoneMicrophone(deviceID, on);
}

bool BridgeModelMenuSource::modePaused(const std::string& route) const { return model_->modePauses().paused(route); }
bool BridgeModelMenuSource::modeTransitionPending(const std::string& route) const {
    return model_->modeSwitch().transitionPending(route);
}
std::optional<std::string> BridgeModelMenuSource::displayEditorKey(const std::optional<std::string>& networkID,
                                                                   const std::optional<std::string>& usbID) const {
    return model_->displayModes().displayEditorKey(networkID, usbID);
}
std::optional<DisplayModeEditor> BridgeModelMenuSource::displayEditor(const std::string& key) const {
    const auto& editors = model_->displayModes().editors().get();
    const auto found = editors.find(key);
    return found == editors.end() ? std::nullopt : std::optional(found->second);
}
void BridgeModelMenuSource::chooseDisplayMode(const std::string& key, const DisplayModeChoice& choice) {
    model_->displayModes().chooseDisplayMode(key, choice);
}
void BridgeModelMenuSource::applyDisplayMode(const std::string& key) { model_->displayModes().applyDisplayMode(key); }
void BridgeModelMenuSource::pauseMode(const std::string& route) { model_->modeSwitch().pause(route, "menu"); }
void BridgeModelMenuSource::stopResuming(const std::string& device) { model_->modeResume().stop(device, "menu", true); }
void BridgeModelMenuSource::dismissOutcome(const std::string& route) { model_->dismissOutcome(route); }
void BridgeModelMenuSource::openMessages(const std::optional<std::string>& deviceID) { model_->cards().openMessages(deviceID); }
void BridgeModelMenuSource::selectUSBDevice(const std::string& usbID) { model_->cableArea().select(usbID); }
void BridgeModelMenuSource::forgetLocalDevice(const std::string& deviceID) { model_->devices().forget(deviceID); }

namespace {

std::optional<std::string> routeNotice(const std::map<std::string, std::string>& notices, const std::string& key) {
    const auto found = notices.find(key);
    return found == notices.end() ? std::nullopt : std::optional(found->second);
}

}  // namespace

namespace {

// The menu names permissions as the permission model's cases do.
constexpr std::pair<PermissionID, const char*> permissionNames[] = {
    {PermissionID::macScreenRecording, "macScreenRecording"},
    {PermissionID::macAccessibility, "macAccessibility"},
    {PermissionID::macCameraExtension, "macCameraExtension"},
    {PermissionID::macLocalNetwork, "macLocalNetwork"},
    {PermissionID::macNotifications, "macNotifications"},
    {PermissionID::androidInput, "androidInput"},
    {PermissionID::androidAllFiles, "androidAllFiles"},
    {PermissionID::androidCamera, "androidCamera"},
    {PermissionID::androidNotificationAccess, "androidNotificationAccess"},
    {PermissionID::androidPostNotifications, "androidPostNotifications"},
    {PermissionID::androidScreenSharing, "androidScreenSharing"},
    {PermissionID::androidAudio, "androidAudio"},
    {PermissionID::androidKeyboard, "androidKeyboard"},
    {PermissionID::androidMessages, "androidMessages"},
};

std::optional<DeviceMenuPermission> menuPermission(std::optional<PermissionID> id) {
    if (!id) return std::nullopt;
    for (const auto& [known, name] : permissionNames)
        if (known == *id) return DeviceMenuPermission{name, side(*id) == PermissionSide::android, std::string(info(*id).title)};
    return std::nullopt;
}

PellionFeature pellionFeature(MenuPermissionFeature feature) {
    switch (feature) {
    case MenuPermissionFeature::mirrorUSB: return PellionFeature::mirrorUSB;
    case MenuPermissionFeature::mirrorWiFi: return PellionFeature::mirrorWiFi;
    case MenuPermissionFeature::control: return PellionFeature::control;
    case MenuPermissionFeature::split: return PellionFeature::split;
    case MenuPermissionFeature::extend: return PellionFeature::extend;
    case MenuPermissionFeature::files: return PellionFeature::files;
    case MenuPermissionFeature::camera: return PellionFeature::camera;
    case MenuPermissionFeature::notifications: return PellionFeature::notifications;
    case MenuPermissionFeature::flow: return PellionFeature::flow;
    }
    return PellionFeature::flow;
}

}  // namespace

DeviceMenuPermissionGaps BridgeModelMenuSource::permissionGaps(MenuPermissionFeature feature, MenuPermissionRoute route,
                                                               const std::optional<std::string>& networkID,
                                                               const std::optional<std::string>& usbID) const {
    const auto states = model_->devicePermissions().permissionStates(networkID, usbID);
    const auto pellion = pellionFeature(feature);
    const auto on = route == MenuPermissionRoute::usb ? PermissionRoute::usb : PermissionRoute::wifi;
    return {menuPermission(PermissionCenter::blocking(pellion, on, states)),
            menuPermission(PermissionCenter::suggested(pellion, on, states))};
}
bool BridgeModelMenuSource::androidPermissionsReported(const std::string& networkID) const {
    return model_->devicePermissions().state().permissionCapable.contains(networkID);
}
std::optional<PermissionID> BridgeModelMenuSource::permissionNamed(const std::string& name) {
    for (const auto& [id, known] : permissionNames)
        if (name == known) return id;
    return std::nullopt;
}
void BridgeModelMenuSource::openOnAndroid(const std::string& permission, const std::optional<std::string>& networkID,
                                          const std::optional<std::string>& usbID) {
    if (const auto id = permissionNamed(permission)) model_->devicePermissions().openOnAndroid(*id, networkID, usbID);
}

std::optional<std::string> BridgeModelMenuSource::compatibilityUpdate(AppCompatibility::Feature feature, const std::string& peerID) const {
    const auto resolution = model_->peerCompatibility().compatibilityResolution(feature, peerID);
    if (resolution.kind != AppCompatibilityPolicy::Resolution::Kind::update || !resolution.update) return std::nullopt;
    const auto& endpoint = resolution.update->endpoint;
    // Phones report their model code; the catalogue knows what people call them.
    if (endpoint.platform == AppCompatibility::Platform::android) return AndroidModelCatalog::displayName(endpoint.deviceName);
    return endpoint.deviceName;
}
void BridgeModelMenuSource::showCompatibilityHelp(AppCompatibility::Feature feature, const std::string& peerID) {
    model_->peerCompatibility().showCompatibilityHelp(feature, peerID, true);
}

std::optional<std::string> BridgeModelMenuSource::continuedNotice(const std::string& routeKey) const {
    return routeNotice(model_->orchestration().continuedNotice.get(), routeKey);
}
std::optional<std::string> BridgeModelMenuSource::flowSoundNotice(const std::string& routeKey) const {
    return routeNotice(model_->orchestration().flowSoundNotice.get(), routeKey);
}

// The desktop side of the camera, as the model's camera area keeps it.
DeviceMenuCameraHost BridgeModelMenuSource::cameraHost() const {
    auto& camera = model_->camera();
    const auto& state = camera.state();
    DeviceMenuCameraHost host;
    host.extensionAvailable = camera.extensionAvailable();
    host.extensionInstalled = camera.extensionInstalled();
    host.extensionMessage = state.extensionMessage;
    host.recovery.message = camera.recoveryMessage();
    host.recovery.actionTitle = CameraRecovery::actionTitle(state.recovery);
    host.recovery.busy = CameraRecovery::busy(state.recovery);
    host.usbOwned = camera.usbCameraOwned();
    host.activeUSBID = state.activeUSBCameraID;
    host.usbCanSwitch = camera.usbCameraCanSwitch();
    host.usbCanStop = camera.usbCameraCanStop();
    host.usbAvailable = camera.usbCameraAvailable();
    host.usbLaneAvailable = camera.usbCameraLaneAvailable();
    host.usbMessage = camera.usbCameraMessage();
    return host;
}
// The phone's own camera facts that the model keeps: its switch and what it reported about starting.
DeviceMenuPhoneCamera BridgeModelMenuSource::phoneCamera(const std::string& deviceID) const {
    DeviceMenuPhoneCamera camera;
    camera.switchOn = model_->devicePermissions().cameraSwitches().isOn(deviceID);
    // Linked, not "a mode runs": the camera row tells an offline phone from one that is there.
    camera.channelUp = model_->camera().channelIsUp(deviceID);
    const auto& readiness = model_->devicePermissions().state().cameraPhoneReadiness.get();
    if (const auto found = readiness.find(deviceID); found != readiness.end()) {
        switch (found->second) {
        case CameraReadiness::automatic: camera.readiness = DeviceMenuCameraReadiness::automatic; break;
        case CameraReadiness::needsTap: camera.readiness = DeviceMenuCameraReadiness::needsTap; break;
        case CameraReadiness::unknown: camera.readiness = DeviceMenuCameraReadiness::unknown; break;
        }
    }
    auto& area = model_->camera();
    camera.owned = area.cameraOwnedBy(deviceID);
    camera.canStart = area.cameraCanStart(deviceID);
    camera.canStop = area.cameraCanStop(deviceID);
    camera.canSwitch = area.cameraCanSwitch(deviceID);
    camera.failed = area.state().cameraFailed.contains(deviceID);
    camera.message = area.cameraMessage(deviceID);
    camera.blockReason = area.cameraBlockReason(deviceID);
    camera.listName = area.cameraListName(deviceID);
    return camera;
}
void BridgeModelMenuSource::camera(CameraCommand command, const std::optional<std::string>& deviceID) {
    auto& area = model_->camera();
    switch (command) {
        case CameraCommand::enableMacCamera: area.enableMacCamera(); break;
        case CameraCommand::start:
            if (deviceID) area.startCamera(*deviceID);
            break;
        case CameraCommand::switchCamera:
            if (deviceID) area.switchCamera(*deviceID);
            break;
        case CameraCommand::stop:
            if (deviceID) area.stopCamera(*deviceID);
            break;
        case CameraCommand::startUSB: area.startUSBCamera(); break;
        case CameraCommand::switchUSB: area.switchUSBCamera(); break;
        case CameraCommand::stopUSB: area.stopUSBCamera(); break;
    }
}
void BridgeModelMenuSource::setCameraSwitch(const std::string& deviceID, bool on) { model_->setCameraSwitch(deviceID, on); }

}  // namespace tandril
