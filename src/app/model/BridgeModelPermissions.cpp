// Device permissions: the memory of each device's reported Android permissions, this computer's
// own states, asking devices for fresh reports, and asking a device to open one of its
// permission settings.
#include "app/files/ManagedFilesSession.h"
#include "app/messages/MessagesModel.h"
#include "app/model/BridgeModel.h"
#include "platform/notify/NotificationCenter.h"

namespace tandril {

MacSetup& BridgeModel::macSetup() {
    if (!permissions_.macSetup) {
        std::weak_ptr<BridgeModel> weak = weak_from_this();
        MacSetup::Facts facts;
        facts.screenRecording = [weak] {
            auto self = weak.lock();
            return self && self->screenRecordingAllowed(false);
        };
        facts.accessibility = [weak] {
            auto self = weak.lock();
            return self && self->accessibilityTrusted();
        };
        facts.cameraExtension = [weak] {
            auto self = weak.lock();
            return self && self->compatibility_.cameraExtensionAvailable && self->compatibility_.cameraExtensionAvailable();
        };
        // This desktop has no local network permission: it counts as allowed.
        facts.localNetwork = [] { return true; };
        if (auto center = environment_.notificationCenter) {
            std::weak_ptr<notify::NotificationCenter> weakCenter = center;
            facts.readNotifications = [weakCenter](std::function<void(bool)> done) {
                auto c = weakCenter.lock();
                if (!c) return;
                c->getSettings([done = std::move(done)](notify::Settings settings) {
                    done(settings.authorizationStatus == notify::AuthorizationStatus::authorized ||
                         settings.authorizationStatus == notify::AuthorizationStatus::provisional);
                });
            };
        }
        permissions_.macSetup = MacSetup::create(std::move(facts), environment_.main);
    }
    return *permissions_.macSetup;
}

PermissionStates BridgeModel::permissionStates(const std::optional<std::string>& networkID,
                                               const std::optional<std::string>& usbID) {
    PermissionStates states = macSetup().states.get();
    std::optional<std::string> peer = networkID;
    if (!peer && usbID) peer = cableOwner(*usbID);
    if (!peer) return states;
    const auto& reports = permissions_.devicePermissions.get();
    const auto report = reports.find(*peer);
    if (report == reports.end()) return states;
    for (const auto& [id, state] : report->second) states[id] = state;
    return states;
}

void BridgeModel::refreshPermissions() {
    macSetup().refresh();
    for (const auto& fingerprint : permissions_.permissionCapable) {
        const auto channel = channels_.current.find(fingerprint);
        if (channel != channels_.current.end()) channel->second->send(PermissionCenter::request());
    }
    // Cable channels are asked whether or not the device has reported before.
    for (const auto& [id, channel] : usbControlChannels())
        if (channel) channel->send(PermissionCenter::request());
}

bool BridgeModel::canOpenDevicePermissions(const std::optional<std::string>& networkID,
                                           const std::optional<std::string>& usbID) const {
    if (networkID && permissions_.permissionCapable.count(*networkID) && channels_.current.count(*networkID)) return true;
    if (!usbID) return false;
    const auto channel = usbControlChannelFor(*usbID);
    return channel && permissions_.devicePermissions->count(channel->fingerprint()) > 0;
}

void BridgeModel::openOnAndroid(PermissionID permission, const std::optional<std::string>& networkID,
                                const std::optional<std::string>& usbID) {
    if (side(permission) != PermissionSide::android) return;
    if (networkID && permissions_.permissionCapable.count(*networkID)) {
        const auto channel = channels_.current.find(*networkID);
        if (channel != channels_.current.end()) {
            channel->second->send(PermissionCenter::open(permission));
            return;
        }
    }
    if (!usbID) return;
    const auto channel = usbControlChannelFor(*usbID);
    if (channel && permissions_.devicePermissions->count(channel->fingerprint()))
        channel->send(PermissionCenter::open(permission));
}

void BridgeModel::receivePermissions(const nlohmann::json& message, const ChannelPtr& channel) {
    const auto decoded = PermissionCenter::decode(message);
    if (!decoded) return;
    const std::string fingerprint = channel->fingerprint();
    permissions_.permissionCapable.insert(fingerprint);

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

    const auto& reports = permissions_.devicePermissions.get();
    const auto stored = reports.find(fingerprint);
    const auto stateOf = [](const PermissionStates& states) -> std::optional<PermissionState> {
        const auto found = states.find(PermissionID::androidMessages);
        if (found == states.end()) return std::nullopt;
        return found->second;
    };
    const auto oldMessages = stored == reports.end() ? std::nullopt : stateOf(stored->second);
    const auto newMessages = stateOf(*decoded);
    // A missing stored report or entry differs from any present state.
    if (oldMessages != newMessages) messages().permissionsChanged(fingerprint);

    if (stored == reports.end() || stored->second != *decoded)
        permissions_.devicePermissions.modify([&](auto& all) { all[fingerprint] = *decoded; });

    // All-files access goes to the device's files browser on every valid report, changed or not.
    const bool allFiles = allowed(PermissionID::androidAllFiles);
    if (const auto managed = files_.managed.find(fingerprint); managed != files_.managed.end() && managed->second)
        managed->second->allFilesAccessChanged(allFiles);
    for (const auto& [usbID, session] : filesEntry_.usbManaged)
        if (session && session->reconnectIdentity == fingerprint) session->allFilesAccessChanged(allFiles);
}

// ---- What the compatibility layer asks ----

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

void BridgeModel::wirePermissions() {
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    compatibility_.permissionAllowed = [weak](const std::string& peerID, const std::string& permission) {
        auto self = weak.lock();
        const auto id = permissionNamed(permission);
        if (!self || !id) return false;
        const auto states = self->permissionStates(peerID, std::nullopt);
        const auto found = states.find(*id);
        return found != states.end() && found->second == PermissionState::allowed;
    };
    compatibility_.permissionBlocks = [weak](AppCompatibility::Feature feature, const std::string& peerID) {
        auto self = weak.lock();
        const auto pellion = pellionFeature(feature);
        if (!self || !pellion) return false;
        return PermissionCenter::blocking(*pellion, PermissionRoute::wifi, self->permissionStates(peerID, std::nullopt))
            .has_value();
    };
    compatibility_.permissionCapable = [weak](const std::string& peerID) {
        auto self = weak.lock();
        return self && self->permissions_.permissionCapable.count(peerID) > 0;
    };
}

// ---- The cable route's control channels ----

std::map<std::string, BridgeModel::ChannelPtr> BridgeModel::usbControlChannels() const {
    std::map<std::string, ChannelPtr> open;
    for (const auto& [id, runtime] : cable_.controls)
        if (auto channel = usbControlChannel(id)) open.emplace(id, std::move(channel));
    return open;
}

BridgeModel::ChannelPtr BridgeModel::usbControlChannelFor(const std::string& usbID) const {
    return usbControlChannel(usbID);
}

}  // namespace tandril
