// Device permissions: the memory of each device's reported Android permissions, this computer's
// own states, asking devices for fresh reports, and asking a device to open one of its
// permission settings. Camera switches and readiness: the switch store and where it persists,
// carrying out what a switch change requires, and the readiness each phone reports.
#include "app/device-permissions/DevicePermissions.h"

#include "app/facts/CableFacts.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "app/link/ChannelDirectory.h"
#include "app/orchestration/ScreenAccess.h"
#include "control-link/ControlChannel.h"
#include "platform/dispatch/MainQueueCheck.h"
#include "platform/notify/NotificationCenter.h"

namespace tandril {

namespace {

// The permission feature a compatibility feature is used under, as the compatibility layer names it.
std::optional<PellionFeature> pellionFeature(AppCompatibility::Feature feature) {
    using F = AppCompatibility::Feature;
    switch (feature) {
        case F::managedFiles:
        case F::fileTransfer: return PellionFeature::files;
        case F::mirror: return PellionFeature::mirrorWiFi;
        case F::camera: return PellionFeature::camera;
        case F::notifications: return PellionFeature::notifications;
        default: return std::nullopt;
    }
}

// The compatibility layer names permissions by their case names ("androidCamera").
std::optional<PermissionID> permissionNamed(const std::string& name) {
    static const std::map<std::string, PermissionID> names = {
        {"macScreenRecording", PermissionID::macScreenRecording},
        {"macAccessibility", PermissionID::macAccessibility},
        {"macCameraExtension", PermissionID::macCameraExtension},
        {"macLocalNetwork", PermissionID::macLocalNetwork},
        {"macNotifications", PermissionID::macNotifications},
        {"androidInput", PermissionID::androidInput},
        {"androidAllFiles", PermissionID::androidAllFiles},
        {"androidCamera", PermissionID::androidCamera},
        {"androidNotificationAccess", PermissionID::androidNotificationAccess},
        {"androidPostNotifications", PermissionID::androidPostNotifications},
        {"androidScreenSharing", PermissionID::androidScreenSharing},
        {"androidAudio", PermissionID::androidAudio},
        {"androidKeyboard", PermissionID::androidKeyboard},
        {"androidMessages", PermissionID::androidMessages},
    };
    const auto found = names.find(name);
    if (found == names.end()) return std::nullopt;
    return found->second;
}

}  // namespace

std::shared_ptr<DevicePermissions> DevicePermissions::create(Services services) {
    return std::make_shared<DevicePermissions>(std::move(services));
}

DevicePermissions::DevicePermissions(Services services) : services_(std::move(services)) {}

MacSetup& DevicePermissions::macSetup() {
    requireMainQueue(services_.main);
    if (!state_.macSetup) {
        std::weak_ptr<DevicePermissions> weak = weak_from_this();
        // The checklist is this area's own and goes with it, so it may read the area's reports
        // plainly; screen capture and input are open to every client of this desktop, so a request
        // prompts nothing and answers what the desktop allows.
        MacSetup::Services setup{services_.main,   services_.defaults, services_.devices,
                                 services_.camera, services_.cable,    services_.local,
                                 services_.modes,  services_.screen,   *this,
                                 services_.notificationCenter};
        setup.cameraExtension = [weak] {
            auto self = weak.lock();
            return self && self->services_.cameraExtension && self->services_.cameraExtension();
        };
        // This desktop has no local network permission: it counts as allowed.
        setup.localNetworkAllowed = [] { return true; };
        if (services_.completeSetup) services_.completeSetup(setup);
        // Kept before its first refresh: that refresh reads the merged states, which read it.
        state_.macSetup = std::make_shared<MacSetup>(std::move(setup));
        state_.macSetup->refresh();
    }
    return *state_.macSetup;
}

PermissionStates DevicePermissions::permissionStates(const std::optional<std::string>& networkID,
                                                     const std::optional<std::string>& usbID) {
    requireMainQueue(services_.main);
    PermissionStates states = macSetup().states.get();
    std::optional<std::string> peer = networkID;
    if (!peer && usbID) peer = services_.cable.owner(*usbID);
    if (!peer) return states;
    const auto& reports = state_.devicePermissions.get();
    const auto report = reports.find(*peer);
    if (report == reports.end()) return states;
    for (const auto& [id, state] : report->second) states[id] = state;
    return states;
}

void DevicePermissions::refresh() {
    requireMainQueue(services_.main);
    macSetup().refresh();
    for (const auto& fingerprint : state_.permissionCapable) {
        if (const auto channel = services_.channels.current(fingerprint)) channel->send(PermissionCenter::request());
    }
    // Cable channels are asked whether or not the device has reported before.
    for (const auto& [id, channel] : services_.cable.controlChannels())
        if (channel) channel->send(PermissionCenter::request());
}

DevicePermissions::ChannelPtr DevicePermissions::cableChannelFor(const std::string& usbID) const {
    const auto channels = services_.cable.controlChannels();
    const auto found = channels.find(usbID);
    return found == channels.end() ? nullptr : found->second;
}

bool DevicePermissions::canOpenOnDevice(const std::optional<std::string>& networkID,
                                        const std::optional<std::string>& usbID) const {
    requireMainQueue(services_.main);
    if (networkID && state_.permissionCapable.count(*networkID) && services_.channels.current(*networkID)) return true;
    if (!usbID) return false;
    const auto channel = cableChannelFor(*usbID);
    return channel && state_.devicePermissions->count(channel->fingerprint()) > 0;
}

void DevicePermissions::openOnAndroid(PermissionID permission, const std::optional<std::string>& networkID,
                                      const std::optional<std::string>& usbID) {
    requireMainQueue(services_.main);
    if (side(permission) != PermissionSide::android) return;
    if (networkID && state_.permissionCapable.count(*networkID)) {
        if (const auto channel = services_.channels.current(*networkID)) {
            channel->send(PermissionCenter::open(permission));
            return;
        }
    }
    if (!usbID) return;
    const auto channel = cableChannelFor(*usbID);
    if (channel && state_.devicePermissions->count(channel->fingerprint()))
        channel->send(PermissionCenter::open(permission));
}

void DevicePermissions::receive(const nlohmann::json& message, const ChannelPtr& channel) {
    requireMainQueue(services_.main);
    const auto decoded = PermissionCenter::decode(message);
    if (!decoded) return;
    const std::string fingerprint = channel->fingerprint();
    state_.permissionCapable.insert(fingerprint);

    // The phone's camera switch; an answer goes back on this same channel, at once.
    CameraSwitchEffect effect;
    changeCameraSwitches([&](CameraSwitches& switches, UserDefaults* store) {
        effect = switches.receivePermissions(message, fingerprint, channel->id(), store);
    });
    if (effect.sendSwitch) channel->send(CameraSwitchWire::message(*effect.sendSwitch));
    applyCameraSwitchEffect(fingerprint, effect, false);

    const auto allowed = [&](PermissionID id) {
        const auto found = decoded->find(id);
        return found != decoded->end() && found->second == PermissionState::allowed;
    };
    if (const auto starts = message.find("cameraStartsWithoutAsking"); starts != message.end() && starts->is_boolean())
        setCameraReadiness(fingerprint,
                           CameraReadinessRules::from(starts->get<bool>(), allowed(PermissionID::androidCamera)));

    const auto& reports = state_.devicePermissions.get();
    const auto stored = reports.find(fingerprint);
    const auto stateOf = [](const PermissionStates& states) -> std::optional<PermissionState> {
        const auto found = states.find(PermissionID::androidMessages);
        if (found == states.end()) return std::nullopt;
        return found->second;
    };
    const auto oldMessages = stored == reports.end() ? std::nullopt : stateOf(stored->second);
    const auto newMessages = stateOf(*decoded);
    // A missing stored report or entry differs from any present state.
    if (oldMessages != newMessages && services_.messagesPermissionChanged) services_.messagesPermissionChanged(fingerprint);

    if (stored == reports.end() || stored->second != *decoded)
        state_.devicePermissions.modify([&](auto& all) { all[fingerprint] = *decoded; });

    // All-files access goes to the device's files browser on every valid report, changed or not.
    if (services_.allFilesAccessChanged)
        services_.allFilesAccessChanged(fingerprint, allowed(PermissionID::androidAllFiles));
}

bool DevicePermissions::allowed(const std::string& peerID, const std::string& permission) {
    const auto id = permissionNamed(permission);
    if (!id) return false;
    const auto states = permissionStates(peerID, std::nullopt);
    const auto found = states.find(*id);
    return found != states.end() && found->second == PermissionState::allowed;
}

bool DevicePermissions::blocks(AppCompatibility::Feature feature, const std::string& peerID) {
    const auto pellion = pellionFeature(feature);
    if (!pellion) return false;
    return PermissionCenter::blocking(*pellion, PermissionRoute::wifi, permissionStates(peerID, std::nullopt)).has_value();
}

bool DevicePermissions::capable(const std::string& peerID) const {
    requireMainQueue(services_.main);
    return state_.permissionCapable.count(peerID) > 0;
}

// ---- Camera switches ----

Published<CameraSwitches>& DevicePermissions::cameraSwitchStore() const {
    auto& store = state_.cameraSwitches;
    if (!store) store.emplace(CameraSwitches::load(services_.defaults));
    return *store;
}

const CameraSwitches& DevicePermissions::cameraSwitches() const {
    requireMainQueue(services_.main);
    return cameraSwitchStore().get();
}

std::map<std::string, CameraReadiness> DevicePermissions::readiness() const {
    requireMainQueue(services_.main);
    return state_.cameraPhoneReadiness.get();
}

void DevicePermissions::changeCameraSwitches(const std::function<void(CameraSwitches&, UserDefaults*)>& change) {
    requireMainQueue(services_.main);
    cameraSwitchStore().modify([&](CameraSwitches& switches) { change(switches, &services_.defaults); });
}

void DevicePermissions::applyCameraSwitchEffect(const std::string& key, const CameraSwitchEffect& effect,
                                                bool sendOnChannels) {
    requireMainQueue(services_.main);
    if (sendOnChannels && effect.sendSwitch) sendCameraSwitch(key, *effect.sendSwitch);
    if (effect.refreshRoster && services_.publishCameraRoster) services_.publishCameraRoster();
    if (effect.stopCamera) stopCameraSessions(key);
}

void DevicePermissions::setCameraReadiness(const std::string& key, CameraReadiness readiness) {
    requireMainQueue(services_.main);
    const auto& all = state_.cameraPhoneReadiness.get();
    if (const auto found = all.find(key); found != all.end() && found->second == readiness) return;
    state_.cameraPhoneReadiness.modify([&](auto& map) { map[key] = readiness; });
    AppDiagnostics::record("camera", "device=" + key.substr(0, 8) + " camera readiness: " + std::string(rawValue(readiness)));
}

void DevicePermissions::sendCameraSwitch(const std::string& key, bool on) {
    requireMainQueue(services_.main);
    const auto message = CameraSwitchWire::message(on);
    const auto& switches = cameraSwitches();
    std::optional<std::string> sentOn;
    if (const auto wifi = services_.channels.current(key)) {
        if (switches.speaksSwitch(wifi->id())) wifi->send(message);
        sentOn = wifi->id();
    }
    for (const auto& [id, channel] : services_.cable.controlChannels()) {
        if (!channel || channel->fingerprint() != key || channel->id() == sentOn) continue;
        if (switches.speaksSwitch(channel->id())) channel->send(message);
    }
}

void DevicePermissions::stopCameraSessions(const std::string& key) {
    requireMainQueue(services_.main);
    if (services_.stopCameras) services_.stopCameras(key);
}

}  // namespace tandril
