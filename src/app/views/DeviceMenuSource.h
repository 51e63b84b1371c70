#pragma once
// What the device menu reads of the central model and asks of it. The menu keeps only its own view
// state and reads everything else through this, on the main thread, at every evaluation.

#include "app/model/DeviceRow.h"
#include "app/roster/PhysicalDevices.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tandril {

// A cabled Android device the cable tool reported.
struct USBDeviceCandidate {
    std::string id;
    std::string name;
    bool present = false;
    bool operator==(const USBDeviceCandidate&) const = default;
};

class DeviceMenuSource {
public:
    virtual ~DeviceMenuSource() = default;

    virtual std::vector<DeviceRow> devices() const = 0;
    virtual std::vector<USBDeviceCandidate> usbDevices() const = 0;
    virtual std::vector<PhysicalDevice> physicalDevices() const = 0;
    // Whether a mode runs or starts on that cable.
    virtual bool usbEnabled(const std::string& usbID) const = 0;
    // The cable chosen before, kept by the model.
    virtual std::optional<std::string> selectedUSBID() const = 0;
    // The network id of the device proven (or remembered) to own the cable.
    virtual std::optional<std::string> cableOwner(const std::string& usbID) const = 0;
    // The route of the device's session with the lowest order, if it holds one.
    virtual std::optional<std::string> sessionRoute(const std::set<std::string>& networkIDs,
                                                    const std::set<std::string>& usbIDs) const = 0;
    virtual bool routeSelectionIsBusy(const std::set<std::string>& networkIDs, const std::set<std::string>& usbIDs) const = 0;

    virtual void selectUSBDevice(const std::string& usbID) = 0;
    virtual void forgetLocalDevice(const std::string& deviceID) = 0;
};

}  // namespace tandril
