#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/permissions/MacSetup.h"

namespace tandril {

// One device row of the settings window's permissions page.
struct PermissionDevice {
    std::string id;  // the device's settings id
    std::string name;
    std::optional<std::string> networkID;  // its local id, else its account id
    std::optional<std::string> usbID;      // its first attached cable
    AndroidDeviceKind kind = AndroidDeviceKind::phone;
    bool operator==(const PermissionDevice&) const = default;
};

// The permissions page's devices, the permissions still to allow and each device's connection
// line, from the central model's roster and permission states. Pure.
namespace PermissionDevices {

using StatesOf = std::function<PermissionStates(const std::optional<std::string>& networkID,
                                                const std::optional<std::string>& usbID)>;

// The roster's devices that have a network identity or an attached cable, in roster order.
std::vector<PermissionDevice> list(const std::vector<MacSetup::RosterDevice>& roster);
// The essential permissions the device still needs (0 for a device that never reported).
int outstanding(const PermissionDevice& device, const StatesOf& states);
// This computer's essential permissions still needed plus every listed device's.
int outstanding(const PermissionStates& macStates, const std::vector<PermissionDevice>& devices, const StatesOf& states);
std::string status(const PermissionDevice& device, const std::vector<MacSetup::Row>& rows);

}  // namespace PermissionDevices
}  // namespace tandril
