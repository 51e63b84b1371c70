#pragma once
#include <optional>
#include <string>

#include "app/display/DisplayModeEditor.h"
#include "app/permissions/PermissionDevices.h"

namespace tandril {

// A device's External Display modes as its page edits them: the key of the device's display-mode
// editor, the editor under a key (none without one), and choosing and applying a mode under it.
// The app answers it from the External Display modes. Main queue only.
class DeviceDisplayModes {
public:
    virtual ~DeviceDisplayModes() = default;

    virtual std::optional<std::string> key(const PermissionDevice& device) const = 0;
    virtual std::optional<DisplayModeEditor> editor(const std::string& key) const = 0;
    virtual void choose(const std::string& key, const DisplayModeChoice& mode) = 0;
    virtual void apply(const std::string& key) = 0;
};

}  // namespace tandril
