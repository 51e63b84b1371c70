#pragma once
#include <optional>
#include <string>

#include "app/sessions/BridgeMode.h"

namespace tandril {

// The mode status of one cabled device, as the device menu shows it.
struct USBDeviceStatus {
    BridgeMode mode = BridgeMode::display;
    bool enabled = false;
    bool stopping = false;
    bool connected = false;
    std::string message = "USB device detected. Choose a mode.";
    std::optional<std::string> error;
    bool fileManagerSupported = false;
    std::string filesMessage = "Secure USB Files needs a trusted device and a live display session.";
    bool operator==(const USBDeviceStatus&) const = default;
};

}  // namespace tandril
