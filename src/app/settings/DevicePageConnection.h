#pragma once
#include <optional>
#include <string>
#include <utility>

#include "app/permissions/PermissionDevices.h"

namespace tandril {

// The device's network row, as the page reads it.
struct DevicePagePeer {
    std::string id;
    std::string name;
    bool available = false;
    bool locallyPaired = false;
    bool connectionPaused = false;
    std::optional<std::string> earlierPairingOf;  // the catalogue's name of the model it duplicates
};

// A device's connections as its page shows and changes them: its network row, its cable's status
// line and error, pausing or resuming its local connection, and forgetting its pairing. The app
// answers it from the device rows and the cables. Main queue only.
class DevicePageConnection {
public:
    virtual ~DevicePageConnection() = default;

    // The device's network row; none when the menu has none.
    virtual std::optional<DevicePagePeer> peer(const PermissionDevice& device) const = 0;
    // The device's cable's status line and its error.
    virtual std::pair<std::string, std::optional<std::string>> cable(const PermissionDevice& device) const = 0;
    virtual void toggleConnection(const std::string& id) = 0;
    virtual void forget(const std::string& id) = 0;
};

}  // namespace tandril
