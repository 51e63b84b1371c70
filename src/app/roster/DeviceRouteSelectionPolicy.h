#pragma once
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tandril {

// Which route the device menu selects: a device's network identity, or "usb:" and a cable's id.
// The answer is the current selection whenever nothing calls for a change. Pure.
namespace DeviceRouteSelectionPolicy {

inline constexpr const char* usbPrefix = "usb:";
inline constexpr const char* unselected = "offline-usb-files";

// One device as the menu lists it.
struct Device {
    std::string id;
    std::set<std::string> networkIDs;
    std::optional<std::string> preferredNetworkID;
    std::vector<std::string> usbIDs;  // ascending
    std::set<std::string> presentUSBIDs;
    bool paused = false;
    bool busy = false;
    std::optional<std::string> sessionRoute;
    // Reached now: linked over the network or with a cable of its own attached. Not an argument
    // of the constructor: the menu sets it where it knows.
    bool reached = false;

    Device(std::string id, std::set<std::string> networkIDs, std::optional<std::string> preferredNetworkID,
           std::vector<std::string> usbIDs, std::set<std::string> presentUSBIDs, bool paused, bool busy,
           std::optional<std::string> sessionRoute = std::nullopt)
        : id(std::move(id)), networkIDs(std::move(networkIDs)), preferredNetworkID(std::move(preferredNetworkID)),
          usbIDs(std::move(usbIDs)), presentUSBIDs(std::move(presentUSBIDs)), paused(paused), busy(busy),
          sessionRoute(std::move(sessionRoute)) {}
    bool operator==(const Device&) const = default;
};

struct Snapshot {
    std::string selectedRoute;
    std::optional<std::string> selectedDeviceID;
    std::vector<Device> devices;
    std::optional<std::string> preferredUSBID;
    bool mayRestoreInitialUSB = false;

    bool operator==(const Snapshot&) const = default;
};

std::string route(const Snapshot& snapshot);
inline bool filesAreBusy(bool windowPresented, bool loading, bool transferring, bool reconnecting) {
    return windowPresented || loading || transferring || reconnecting;
}

}  // namespace DeviceRouteSelectionPolicy
}  // namespace tandril
