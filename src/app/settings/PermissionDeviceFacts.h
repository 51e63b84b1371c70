#pragma once
#include <string>
#include <vector>

#include "app/permissions/Permission.h"
#include "app/permissions/PermissionDevices.h"

namespace tandril {

// The devices the Permissions page lists and a device's page shows, as the pages read and ask
// them: the devices in their order, how many of a device's permissions are still to allow, its
// status line, whether its settings can be opened on it now, its permission states, and opening a
// permission's settings on it. The app answers it from the model. Main queue only.
class PermissionDeviceFacts {
public:
    virtual ~PermissionDeviceFacts() = default;

    virtual std::vector<PermissionDevice> devices() const = 0;
    virtual int outstanding(const PermissionDevice& device) const = 0;
    virtual std::string status(const PermissionDevice& device) const = 0;
    virtual bool canOpen(const PermissionDevice& device) const = 0;
    virtual PermissionStates states(const PermissionDevice& device) const = 0;
    virtual void openOnAndroid(PermissionID permission, const PermissionDevice& device) = 0;
};

}  // namespace tandril
