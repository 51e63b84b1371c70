#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/roster/AndroidModelCatalog.h"
#include "trusted-store/DeviceRouteGrouping.h"

namespace tandril {

// One Android device as the device menu, first-run setup, the permission pages and the Files entry
// show it, across its local, account and USB identities.
struct PhysicalDevice {
    std::string id;  // the route group's id
    std::string name;
    AndroidDeviceKind kind = AndroidDeviceKind::phone;
    std::optional<std::string> localID;
    std::optional<std::string> accountID;
    std::vector<std::string> usbIDs;         // plugged-in ones first
    std::vector<std::string> presentUSBIDs;  // in the order of usbIDs
    // An unowned cable is pending while this device, which has no cable of its own, reports
    // sitting on a USB host.
    bool awaitingCableProof = false;

    std::set<std::string> networkIDs() const;
    std::string settingsID() const;
    bool operator==(const PhysicalDevice&) const = default;
};

namespace PhysicalDevices {

using Clock = std::chrono::system_clock;

struct Cable {
    std::string id;
    bool present = false;
};

struct Row {
    std::string id;
    std::string name;
    std::string displayName;
    bool locallyPaired = false;
};

struct Inputs {
    std::vector<Cable> cables;                      // every cable the detection reported
    std::map<std::string, Clock::time_point> holdUntil;
    std::vector<DeviceRouteGroup> routeGroups;
    std::map<std::string, DeviceRouteGrouping::USBHostReport> usbHostReports;
    std::vector<Row> rows;
    // The model code of a cable: reported by the detection, else remembered for its id.
    std::function<std::optional<std::string>(const std::string& usbID)> usbModelCode;
    // The remembered model name of a cable, or "Android phone".
    std::function<std::string(const std::string& usbID)> usbDisplayName;
};

std::vector<PhysicalDevice> make(const Inputs& inputs, Clock::time_point now);

}  // namespace PhysicalDevices
}  // namespace tandril
