#include "app/permissions/Permission.h"

#include <algorithm>
#include <cmath>

namespace tandril {

namespace {

using Json = nlohmann::json;

const PermissionInfo catalogue[] = {
    {PermissionID::macScreenRecording, "mac.screen-recording", "Screen Recording",
     "Use your Android as an External Display.", false, "rectangle.dashed.badge.record"},
    {PermissionID::macAccessibility, "mac.accessibility", "Accessibility",
     "Touch your Android to control this Mac, and Duzu.", false, "accessibility"},
    {PermissionID::macCameraExtension, "mac.camera-extension", "Camera Extension",
     "Use your Android as a camera in any video-call app.", false, "web.camera"},
    {PermissionID::macLocalNetwork, "mac.local-network", "Local Network",
     "Find and connect to your Android over Wi‑Fi.", true, "network"},
    {PermissionID::macNotifications, "mac.notifications", "Notifications",
     "See your Android’s notifications on this Mac.", false, "bell.badge"},
    {PermissionID::androidInput, "android.input", "Tandril Input",
     "Click, type, scroll and split apps over Wi‑Fi.", true, "cursorarrow.click"},
    {PermissionID::androidAllFiles, "android.all-files", "All Files Access",
     "Browse every folder on the device, not just one.", true, "folder"},
    {PermissionID::androidCamera, "android.camera", "Camera",
     "Use the device as this Mac’s camera.", false, "camera"},
    {PermissionID::androidNotificationAccess, "android.notification-access", "Notification Access",
     "Send the device’s notifications to this Mac.", false, "bell"},
    {PermissionID::androidPostNotifications, "android.post-notifications", "Status Notification",
     "Show one quiet notification while connected.", true, "bell.badge"},
    {PermissionID::androidScreenSharing, "android.screen-sharing", "Screen Sharing",
     "Mirror over USB or Wi‑Fi. Android asks once, then not until restart.", false, "rectangle.on.rectangle"},
    {PermissionID::androidAudio, "android.audio", "Audio",
     "Hear the device’s sound on this Mac while Mirror is on.", false, "speaker.wave.2"},
    {PermissionID::androidKeyboard, "android.keyboard", "Tandril Keyboard",
     "Type from this Mac in any language, with shortcuts like Ctrl+C and Ctrl+Z.", false, "keyboard"},
    {PermissionID::androidMessages, "android.messages", "Text Messages",
     "Read, send and receive the phone’s text messages on this Mac.", false, "message"},
};

const std::pair<PellionFeature, std::string_view> featureNames[] = {
    {PellionFeature::mirrorUSB, "mirror-usb"},
    {PellionFeature::mirrorWiFi, "mirror-wifi"},
    {PellionFeature::control, "control"},
    {PellionFeature::split, "split"},
    {PellionFeature::extend, "extend"},
    {PellionFeature::files, "files"},
    {PellionFeature::camera, "camera"},
    {PellionFeature::notifications, "notifications"},
    {PellionFeature::flow, "flow"},
};

std::vector<PermissionID> filtered(PermissionSide wanted) {
    std::vector<PermissionID> out;
    for (auto id : allPermissions())
        if (side(id) == wanted) out.push_back(id);
    return out;
}

// "An integer equal to 1": a number (never a boolean) whose value is exactly 1.
bool isVersionOne(const Json& message) {
    const auto found = message.find("version");
    if (found == message.end() || !found->is_number()) return false;
    if (found->is_number_integer()) return found->get<std::int64_t>() == 1;
    if (found->is_number_unsigned()) return found->get<std::uint64_t>() == 1;
    return found->get<double>() == 1.0;
}

}  // namespace

std::string_view rawValue(PellionFeature feature) {
    for (const auto& [f, raw] : featureNames)
        if (f == feature) return raw;
    return {};
}

std::optional<PellionFeature> pellionFeatureFromRaw(std::string_view raw) {
    for (const auto& [f, name] : featureNames)
        if (name == raw) return f;
    return std::nullopt;
}

const std::vector<PellionFeature>& allPellionFeatures() {
    static const std::vector<PellionFeature> all = [] {
        std::vector<PellionFeature> out;
        for (const auto& entry : featureNames) out.push_back(entry.first);
        return out;
    }();
    return all;
}

const std::vector<PermissionID>& allPermissions() {
    static const std::vector<PermissionID> all = [] {
        std::vector<PermissionID> out;
        for (const auto& entry : catalogue) out.push_back(entry.id);
        return out;
    }();
    return all;
}

const std::vector<PermissionID>& macPermissions() {
    static const std::vector<PermissionID> mac = filtered(PermissionSide::mac);
    return mac;
}

const std::vector<PermissionID>& androidPermissions() {
    static const std::vector<PermissionID> android = filtered(PermissionSide::android);
    return android;
}

const PermissionInfo& info(PermissionID id) { return catalogue[static_cast<std::size_t>(id)]; }

std::optional<PermissionID> permissionFromRaw(std::string_view raw) {
    for (const auto& entry : catalogue)
        if (entry.raw == raw) return entry.id;
    return std::nullopt;
}

PermissionSide side(PermissionID id) {
    return info(id).raw.starts_with("mac.") ? PermissionSide::mac : PermissionSide::android;
}

std::string_view rawValue(PermissionState state) {
    switch (state) {
        case PermissionState::allowed: return "allowed";
        case PermissionState::needed: return "needed";
        case PermissionState::unknown: return "unknown";
    }
    return "unknown";
}

std::optional<PermissionState> permissionStateFromRaw(std::string_view raw) {
    for (auto state : {PermissionState::allowed, PermissionState::needed, PermissionState::unknown})
        if (rawValue(state) == raw) return state;
    return std::nullopt;
}

namespace PermissionCenter {

FeatureRequirement requirement(PellionFeature feature, PermissionRoute) {
    using P = PermissionID;
    switch (feature) {
        case PellionFeature::mirrorUSB: return {{}, {{P::androidScreenSharing}, {P::androidAudio}}};
        case PellionFeature::mirrorWiFi:
            return {{{P::macLocalNetwork}}, {{P::androidScreenSharing}, {P::androidAudio}}};
        case PellionFeature::control: return {{{P::androidInput}}, {{P::androidKeyboard}}};
        case PellionFeature::split: return {{{P::androidInput}}, {}};
        case PellionFeature::extend: return {{{P::macScreenRecording}, {P::macAccessibility}}, {}};
        case PellionFeature::files: return {{}, {{P::androidAllFiles}}};
        case PellionFeature::camera: return {{{P::androidCamera}, {P::macCameraExtension}}, {}};
        case PellionFeature::notifications:
            return {{{P::androidNotificationAccess}, {P::macNotifications}}, {}};
        case PellionFeature::flow: return {{{P::macAccessibility}}, {}};
    }
    return {};
}

std::optional<PermissionID> missing(const std::vector<PermissionGroup>& groups, const PermissionStates& states) {
    for (const auto& group : groups) {
        if (group.empty()) continue;
        const bool unsatisfied = std::all_of(group.begin(), group.end(), [&](PermissionID id) {
            const auto found = states.find(id);
            return found != states.end() && found->second == PermissionState::needed;
        });
        if (unsatisfied) return group.front();
    }
    return std::nullopt;
}

std::optional<PermissionID> blocking(PellionFeature feature, PermissionRoute route, const PermissionStates& states) {
    return missing(requirement(feature, route).required, states);
}

std::optional<PermissionID> suggested(PellionFeature feature, PermissionRoute route, const PermissionStates& states) {
    return missing(requirement(feature, route).recommended, states);
}

std::vector<PermissionID> outstanding(const PermissionStates& states) {
    std::vector<PermissionID> out;
    for (auto id : allPermissions()) {
        const auto found = states.find(id);
        if (info(id).essential && found != states.end() && found->second == PermissionState::needed) out.push_back(id);
    }
    return out;
}

std::optional<PermissionStates> decode(const Json& message) {
    if (!message.is_object()) return std::nullopt;
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string() || type->get<std::string>() != "device-permissions")
        return std::nullopt;
    if (!isVersionOne(message)) return std::nullopt;
    const auto permissions = message.find("permissions");
    if (permissions == message.end() || !permissions->is_object()) return std::nullopt;
    if (permissions->size() > maximumReportEntries) return std::nullopt;
    PermissionStates states;
    for (const auto& [key, value] : permissions->items()) {
        if (!value.is_string()) return std::nullopt;
        const auto state = permissionStateFromRaw(value.get<std::string>());
        if (!state) return std::nullopt;
        const auto id = permissionFromRaw(key);
        if (!id || side(*id) == PermissionSide::mac) continue;
        states[*id] = *state;
    }
    return states;
}

const Json& request() {
    static const Json message = {{"type", "device-permissions-request"}, {"version", 1}};
    return message;
}

Json open(PermissionID permission) {
    return {{"type", "open-permission"}, {"version", 1}, {"permission", std::string(rawValue(permission))}};
}

}  // namespace PermissionCenter

std::string_view PermissionDestination::rawValue(Scope scope) {
    return scope == Scope::mac ? "This Mac" : "Devices";
}

std::optional<PermissionDestination::Scope> PermissionDestination::scopeFromRaw(std::string_view raw) {
    for (auto scope : {Scope::mac, Scope::devices})
        if (rawValue(scope) == raw) return scope;
    return std::nullopt;
}

PermissionDestination::PermissionDestination(Scope scope, std::optional<std::string> deviceID,
                                             std::optional<PermissionID> permission) {
    if (permission && side(*permission) == PermissionSide::mac) {
        this->scope = Scope::mac;
        this->permission = permission;
        return;
    }
    const bool devices = deviceID.has_value() || permission.has_value();
    this->scope = devices ? Scope::devices : scope;
    if (this->scope == Scope::devices) this->deviceID = deviceID;
    if (deviceID) this->permission = permission;
}

PermissionDestination PermissionDestination::resolving(const std::set<std::string>& availableDeviceIDs) const {
    if (deviceID && !availableDeviceIDs.count(*deviceID)) return PermissionDestination(Scope::devices);
    return *this;
}

}  // namespace tandril
