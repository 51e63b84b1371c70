// What keeps a mode or a feature of the selected device from working, and its one-click fix: a
// permission still to grant, a companion app too old for the feature, the camera being repaired; and
// the two route notices of a running session.
#include "app/views/DeviceMenuState.h"

namespace tandril {

namespace {

constexpr const char* screenSharing = "androidScreenSharing";
constexpr const char* allFilesAccess = "androidAllFiles";
constexpr const char* cameraExtension = "macCameraExtension";

template <typename Lookup>
std::optional<std::string> firstNotice(const std::vector<std::string>& routes, Lookup lookup) {
    for (const auto& route : routes)
        if (auto sentence = lookup(route)) return sentence;
    return std::nullopt;
}

}  // namespace

std::string DeviceMenuState::noticeText(MenuPermissionFeature feature, const DeviceMenuPermission& permission, bool blocking) {
    if (feature == MenuPermissionFeature::files && permission.id == allFilesAccess)
        return "Only one shared folder until All Files Access is allowed.";
    if (blocking) return "Needs " + permission.title + (permission.android ? " on Android." : " on this Mac.");
    return "Works better with " + permission.title + ".";
}

std::optional<DeviceMenuPermission> DeviceMenuState::blocked(MenuPermissionFeature feature) const {
    const auto entry = selectedEntry();
    return source_.permissionGaps(feature, permissionRoute(), entry ? entry->networkID : std::nullopt, entry ? entry->usbID : std::nullopt)
        .required;
}

std::optional<DeviceMenuPermission> DeviceMenuState::wifiCameraBlocked() const {
    const auto entry = selectedEntry();
    return source_
        .permissionGaps(MenuPermissionFeature::camera, MenuPermissionRoute::wifi, entry ? entry->networkID : std::nullopt,
                        entry ? entry->usbID : std::nullopt)
        .required;
}

std::optional<DeviceMenuState::PermissionNotice> DeviceMenuState::notice(MenuPermissionFeature feature) const {
    const auto entry = selectedEntry();
    const std::optional<std::string> networkID = entry ? entry->networkID : std::nullopt;
    const std::optional<std::string> usbID = entry ? entry->usbID : std::nullopt;
    auto gaps = source_.permissionGaps(feature, permissionRoute(), networkID, usbID);
    // Screen sharing is asked for when a session starts; it is never suggested ahead of time.
    if (gaps.suggested && gaps.suggested->id == screenSharing) gaps.suggested.reset();
    const auto permission = gaps.required ? gaps.required : gaps.suggested;
    if (!permission) return std::nullopt;

    if (permission->id == cameraExtension) {
        const auto recovery = source_.cameraHost().recovery;
        if (recovery.message && recovery.actionTitle) {
            DeviceMenuSource* source = &source_;
            return PermissionNotice{*recovery.message, true, *recovery.actionTitle, recovery.busy,
                                    [source] { source->camera(CameraCommand::enableMacCamera, std::nullopt); }};
        }
    }

    bool reported = true;
    if (permission->android) {
        std::optional<std::string> key = networkID;
        if (!key && usbID) key = source_.cableOwner(*usbID);
        reported = source_.androidPermissionsReported(key.value_or(""));
    }
    const bool onAndroid = permission->android && reported;
    PermissionNotice made;
    made.text = noticeText(feature, *permission, gaps.required.has_value());
    made.blocking = gaps.required.has_value();
    made.fixTitle = onAndroid ? "Open on Android" : "Open Settings";
    DeviceMenuSource* source = &source_;
    const std::string id = permission->id;
    if (onAndroid) {
        made.fix = [source, id, networkID, usbID] { source->openOnAndroid(id, networkID, usbID); };
    } else {
        const std::optional<std::string> settingsID = permission->android ? settingsDeviceID() : std::nullopt;
        const auto show = showPermission_;
        made.fix = [show, id, settingsID] {
            if (show) show(id, settingsID);
        };
    }
    return made;
}

std::optional<DeviceMenuState::PermissionNotice> DeviceMenuState::compatibilityNotice(AppCompatibility::Feature feature) const {
    const auto row = device();
    const auto peer = source_.compatibilityPeerID(row ? std::optional(row->id) : std::nullopt, usbSelectionID());
    if (!peer) return std::nullopt;
    const auto name = source_.compatibilityUpdate(feature, *peer);
    if (!name) return std::nullopt;
    DeviceMenuSource* source = &source_;
    const std::string id = *peer;
    return PermissionNotice{"Needs a newer Tandril on " + *name + ".", true, "How to Update", false,
                            [source, feature, id] { source->showCompatibilityHelp(feature, id); }};
}

std::vector<std::string> DeviceMenuState::noticeRoutes() const {
    std::vector<std::string> keys;
    const auto entry = selectedEntry();
    auto usb = usbSelectionID();
    if (!usb && entry) usb = entry->usbID;
    if (usb) keys.push_back(std::string(DeviceRouteSelectionPolicy::usbPrefix) + *usb);
    const auto row = device();
    if (row)
        keys.push_back(row->id);
    else if (entry && entry->networkID)
        keys.push_back(*entry->networkID);
    return keys;
}

std::optional<std::string> DeviceMenuState::continuedNotice() const {
    if (!active() || stopping()) return std::nullopt;
    return firstNotice(noticeRoutes(), [this](const std::string& key) { return source_.continuedNotice(key); });
}

std::optional<std::string> DeviceMenuState::flowSoundNotice() const {
    if (!flowHint()) return std::nullopt;
    return firstNotice(noticeRoutes(), [this](const std::string& key) { return source_.flowSoundNotice(key); });
}

std::optional<DeviceMenuState::PermissionNotice> DeviceMenuState::modeNotice() const {
    if (active()) return std::nullopt;
    const bool flow = selectedMode() == BridgeMode::flow;
    const auto feature = flow ? MenuPermissionFeature::flow : isUSB() ? MenuPermissionFeature::mirrorUSB : MenuPermissionFeature::mirrorWiFi;
    if (auto made = notice(feature)) return made;
    // Duzu asks nothing of the companion app's Mirror.
    if (flow) return std::nullopt;
    return compatibilityNotice(AppCompatibility::Feature::mirror);
}

}  // namespace tandril
