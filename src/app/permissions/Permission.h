#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tandril {

// The features that permissions unlock.
enum class PellionFeature { mirrorUSB, mirrorWiFi, control, split, extend, files, camera, notifications, flow };
std::string_view rawValue(PellionFeature feature);
std::optional<PellionFeature> pellionFeatureFromRaw(std::string_view raw);
const std::vector<PellionFeature>& allPellionFeatures();

enum class PermissionSide { mac, android };
enum class PermissionRoute { usb, wifi };

// The fourteen permissions; the raw value is the identifier used on the wire.
enum class PermissionID {
    macScreenRecording,
    macAccessibility,
    macCameraExtension,
    macLocalNetwork,
    macNotifications,
    androidInput,
    androidAllFiles,
    androidCamera,
    androidNotificationAccess,
    androidPostNotifications,
    androidScreenSharing,
    androidAudio,
    androidKeyboard,
    androidMessages,
};

struct PermissionInfo {
    PermissionID id;
    std::string_view raw;
    std::string_view title;
    std::string_view unlocks;  // what the permission makes possible
    bool essential;
    std::string_view symbol;
};

// Declaration order; the Mac and Android lists keep it.
const std::vector<PermissionID>& allPermissions();
const std::vector<PermissionID>& macPermissions();
const std::vector<PermissionID>& androidPermissions();
const PermissionInfo& info(PermissionID id);
inline std::string_view rawValue(PermissionID id) { return info(id).raw; }
// Exact, case-sensitive match of the identifier.
std::optional<PermissionID> permissionFromRaw(std::string_view raw);
// A permission whose identifier begins with "mac." is on this computer's side.
PermissionSide side(PermissionID id);

enum class PermissionState { allowed, needed, unknown };
std::string_view rawValue(PermissionState state);
std::optional<PermissionState> permissionStateFromRaw(std::string_view raw);

using PermissionStates = std::map<PermissionID, PermissionState>;
// A group is satisfied when one of its permissions is not explicitly needed.
using PermissionGroup = std::vector<PermissionID>;

struct FeatureRequirement {
    std::vector<PermissionGroup> required;
    std::vector<PermissionGroup> recommended;
    bool operator==(const FeatureRequirement&) const = default;
};

// The fixed tables and the device permission messages. Pure functions.
namespace PermissionCenter {

FeatureRequirement requirement(PellionFeature feature, PermissionRoute route);
// The first permission of the first unsatisfied group.
std::optional<PermissionID> missing(const std::vector<PermissionGroup>& groups, const PermissionStates& states);
std::optional<PermissionID> blocking(PellionFeature feature, PermissionRoute route, const PermissionStates& states);
std::optional<PermissionID> suggested(PellionFeature feature, PermissionRoute route, const PermissionStates& states);
// The essential permissions still needed, in declaration order.
std::vector<PermissionID> outstanding(const PermissionStates& states);

inline constexpr std::size_t maximumReportEntries = 64;
// The device's Android states from a "device-permissions" message; none when the message is
// refused as a whole. Identifiers that are not permissions, and this computer's own, are skipped.
std::optional<PermissionStates> decode(const nlohmann::json& message);
// {"type": "device-permissions-request", "version": 1}
const nlohmann::json& request();
// {"type": "open-permission", "version": 1, "permission": identifier}
nlohmann::json open(PermissionID permission);

}  // namespace PermissionCenter

// Where the settings window's permissions page opens.
struct PermissionDestination {
    enum class Scope { mac, devices };
    static std::string_view rawValue(Scope scope);
    static std::optional<Scope> scopeFromRaw(std::string_view raw);
    static std::string_view title(Scope scope) { return rawValue(scope); }

    Scope scope = Scope::mac;
    std::optional<std::string> deviceID;
    std::optional<PermissionID> permission;

    // Normalises: a permission of this computer opens this computer's scope; a device or an
    // Android permission opens the devices' scope.
    PermissionDestination(Scope scope = Scope::mac, std::optional<std::string> deviceID = std::nullopt,
                          std::optional<PermissionID> permission = std::nullopt);
    // The empty devices destination when the named device is gone; otherwise unchanged.
    PermissionDestination resolving(const std::set<std::string>& availableDeviceIDs) const;
    bool operator==(const PermissionDestination&) const = default;
};

}  // namespace tandril
