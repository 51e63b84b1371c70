#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/roster/PhysicalDevices.h"

namespace tandril {

// Where an area finds the devices of the device menu without seeing who keeps them: the rows in
// the menu's order, one network device's row facts, the paired phones, the physical devices (a
// phone's routes grouped), marking what a device announced and asking the rows' observers to
// redraw, and asking for the rows to be made again and for the identity links still missing.
// Main queue only.
class DeviceDirectory {
public:
    // What a network device's row shows.
    struct Row {
        std::string name;  // as shown
        bool available = false;
        bool filesSupported = false;
        bool fileManagerSupported = false;
        bool connectionPaused = false;
        bool cameraSupported = false;  // its control channel offered the camera
        bool connected = false;
        bool mirrorRunning = false;  // connected in Mirror mode
        bool enabled = false;        // its mode is switched on
    };

    virtual ~DeviceDirectory() = default;

    // The ids of the menu's rows, in its order.
    virtual std::vector<std::string> ids() const = 0;
    // The row of a device (by fingerprint or account id); none when the menu has none.
    virtual std::optional<Row> row(const std::string& id) const = 0;
    // The fingerprints of the paired phones; none without a pairing controller.
    virtual std::optional<std::set<std::string>> paired() const = 0;
    virtual std::vector<PhysicalDevice> physical() const = 0;
    // The device announced the single-file lane, or the file manager.
    virtual void markFilesSupported(const std::string& fingerprint) = 0;
    virtual void markFileManagerSupported(const std::string& fingerprint) = 0;
    // Whether the device's control channel offers the camera now.
    virtual void markCameraSupported(const std::string& fingerprint, bool supported) = 0;
    // The rows' observers redraw.
    virtual void changed() = 0;
    // The rows are made again from what is known of the devices now (after a registry or pairing
    // change), and the capable channels are asked for the identity links still missing.
    virtual void reconcile() = 0;
    virtual void requestMissingIdentityLinks() = 0;
};

}  // namespace tandril
