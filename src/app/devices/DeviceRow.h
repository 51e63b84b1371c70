#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/sessions/BridgeMode.h"
#include "session-causes/SessionCause.h"

namespace tandril {

// One network device of the device menu: an account device or a locally paired phone.
struct DeviceRow {
    // The longest own name a device may report for itself.
    static constexpr std::size_t maximumNameBytes = 320;

    std::string id;  // the device's identity fingerprint
    std::string name;
    BridgeMode mode = BridgeMode::display;
    bool available = false;
    bool enabled = false;
    bool connected = false;
    std::string message = "Offline";
    bool filesSupported = false;
    bool fileManagerSupported = false;
    bool cameraSupported = false;
    bool locallyPaired = false;
    bool connectionPaused = false;
    std::optional<std::string> awaitingAndroid;
    std::optional<SessionCause> awaitingCause;
    std::optional<std::string> distinctName;
    std::optional<std::string> earlierPairingOf;

    std::string displayName() const;
    bool operator==(const DeviceRow&) const = default;
};

// The first row with this id, or null.
const DeviceRow* findDeviceRow(const std::vector<DeviceRow>& rows, const std::string& id);

// The shown name of a reported device name: the Android model catalog's display name.
std::string androidDisplayName(const std::string& reported);

}  // namespace tandril
