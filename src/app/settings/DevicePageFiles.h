#pragma once
#include <string>

#include "app/permissions/PermissionDevices.h"

namespace tandril {

// A device's Files entry as its page shows it: its detail, its button's title, whether one side
// needs a newer app for it (the button then leads to the update help), and the two ways the button
// goes. The app answers it from the files area and the phones' compatibility. Main queue only.
class DevicePageFiles {
public:
    virtual ~DevicePageFiles() = default;

    virtual std::string detail(const PermissionDevice& device) const = 0;
    virtual std::string title(const PermissionDevice& device) const = 0;
    virtual bool needsUpdate(const PermissionDevice& device) const = 0;
    virtual void perform(const PermissionDevice& device) = 0;
    virtual void showHelp(const PermissionDevice& device) = 0;
};

}  // namespace tandril
