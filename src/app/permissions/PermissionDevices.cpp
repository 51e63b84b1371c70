#include "app/permissions/PermissionDevices.h"

namespace tandril::PermissionDevices {

std::vector<PermissionDevice> list(const std::vector<MacSetup::RosterDevice>& roster) {
    std::vector<PermissionDevice> devices;
    for (const auto& physical : roster) {
        if (physical.networkIDs.empty() && physical.presentUSBIDs.empty()) continue;
        std::optional<std::string> networkID = physical.localID;
        if (!networkID) networkID = physical.accountID;
        std::optional<std::string> usbID;
        if (!physical.presentUSBIDs.empty()) usbID = physical.presentUSBIDs.front();
        devices.push_back(PermissionDevice{physical.settingsID, physical.name, std::move(networkID), std::move(usbID),
                                           physical.kind});
    }
    return devices;
}

int outstanding(const PermissionDevice& device, const StatesOf& states) {
    if (!states) return 0;
    PermissionStates android;
    for (const auto& [id, state] : states(device.networkID, device.usbID))
        if (side(id) == PermissionSide::android) android[id] = state;
    return static_cast<int>(PermissionCenter::outstanding(android).size());
}

int outstanding(const PermissionStates& macStates, const std::vector<PermissionDevice>& devices, const StatesOf& states) {
    int total = static_cast<int>(PermissionCenter::outstanding(macStates).size());
    for (const auto& device : devices) total += outstanding(device, states);
    return total;
}

std::string status(const PermissionDevice& device, const std::vector<MacSetup::Row>& rows) {
    if (device.usbID) return "Connected by USB";
    if (device.networkID)
        for (const auto& row : rows)
            if (row.id == *device.networkID && row.available) return "Connected over Wi‑Fi";
    return "Offline · Paired";
}

}  // namespace tandril::PermissionDevices
