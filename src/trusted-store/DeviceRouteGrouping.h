#pragma once
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tandril {

// One physical device's routes: its account fingerprint, local fingerprint and USB device ids.
struct DeviceRouteGroup {
    std::string id;
    std::optional<std::string> accountFingerprint;
    std::optional<std::string> localFingerprint;
    std::vector<std::string> usbIDs;

    std::optional<std::string> usbID() const {
        if (usbIDs.empty()) return std::nullopt;
        return usbIDs.front();
    }
    bool isUSBOnly() const { return !accountFingerprint && !localFingerprint; }
    bool operator==(const DeviceRouteGroup&) const = default;
};

// Which routes are one device, in a fixed order. Pure policy.
namespace DeviceRouteGrouping {

struct USBHostReport {
    bool connected = false;
    std::chrono::system_clock::time_point since;
    bool operator==(const USBHostReport&) const = default;
};

// How long a newly plugged cable stays out of the list while its owner is checked, in seconds.
inline constexpr double cableHold = 5.0;

std::vector<DeviceRouteGroup> make(const std::set<std::string>& accountFingerprints,
                                   const std::set<std::string>& rememberedLocalFingerprints,
                                   const std::map<std::string, std::string>& verifiedLocalToAccount,
                                   const std::set<std::string>& presentUSBIDs,
                                   const std::map<std::string, std::string>& authenticatedUSBToLocal);
std::vector<DeviceRouteGroup> shown(const std::vector<DeviceRouteGroup>& groups, const std::set<std::string>& heldCables);

struct Identified {
    std::vector<DeviceRouteGroup> groups;
    std::vector<std::string> pending;
};
Identified identified(const std::vector<DeviceRouteGroup>& groups);
std::string cableRowName(const std::string& name);
bool holds(const std::vector<DeviceRouteGroup>& groups);

}  // namespace DeviceRouteGrouping
}  // namespace tandril
