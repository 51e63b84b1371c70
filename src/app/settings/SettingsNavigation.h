#pragma once
#include <optional>
#include <string>
#include <variant>

#include "app/permissions/Permission.h"
#include "platform/observable/Published.h"

namespace tandril {

// The pages of the settings window. A device page carries the permission device's id; two device
// pages are the same page only for the same id.
struct SettingsPage {
    struct General {
        bool operator==(const General&) const = default;
    };
    struct SoftwareUpdate {
        bool operator==(const SoftwareUpdate&) const = default;
    };
    struct Permissions {
        bool operator==(const Permissions&) const = default;
    };
    struct Arrangement {
        bool operator==(const Arrangement&) const = default;
    };
    struct Device {
        std::string id;
        bool operator==(const Device&) const = default;
    };
    using Value = std::variant<General, SoftwareUpdate, Permissions, Arrangement, Device>;

    Value value = General{};

    static SettingsPage general() { return {General{}}; }
    static SettingsPage softwareUpdate() { return {SoftwareUpdate{}}; }
    static SettingsPage permissions() { return {Permissions{}}; }
    static SettingsPage arrangement() { return {Arrangement{}}; }
    static SettingsPage device(std::string id) { return {Device{std::move(id)}}; }

    // The device id of a device page, none for the fixed pages.
    const std::string* deviceID() const {
        const auto* device = std::get_if<Device>(&value);
        return device ? &device->id : nullptr;
    }
    bool operator==(const SettingsPage&) const = default;
};

// Which page the settings window shows and which permission row that page highlights. Lives for
// the whole run, apart from the window, so a caller can steer the window before it opens.
// Main thread only.
class SettingsNavigator {
public:
    SettingsNavigator() = default;
    SettingsNavigator(const SettingsNavigator&) = delete;
    SettingsNavigator& operator=(const SettingsNavigator&) = delete;

    Published<SettingsPage> page{SettingsPage::general()};
    Published<std::optional<PermissionID>> highlight;
};

// Where the permissions page opens: this computer's scope, no device and no permission at first.
// Main thread only.
class PermissionFocus {
public:
    PermissionFocus() = default;
    PermissionFocus(const PermissionFocus&) = delete;
    PermissionFocus& operator=(const PermissionFocus&) = delete;

    Published<PermissionDestination> destination{PermissionDestination(PermissionDestination::Scope::mac)};
};

}  // namespace tandril
