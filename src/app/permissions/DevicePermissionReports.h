#pragma once
#include <optional>
#include <string>

#include "app/permissions/Permission.h"

namespace tandril {

// The devices' permission reports as setup's checklist reads and asks them without seeing the
// device permissions area: a device's states (this computer's with the device's last report merged
// over them, by its network id or the cable it is plugged in on), asking every reachable device for
// a fresh report, whether a device can be asked to open one of its permission settings, and asking
// it (Wi-Fi first, then the cable). Main queue only.
class DevicePermissionReports {
public:
    virtual ~DevicePermissionReports() = default;

    virtual PermissionStates permissionStates(const std::optional<std::string>& networkID,
                                              const std::optional<std::string>& usbID) = 0;
    virtual void refresh() = 0;
    virtual bool canOpenOnDevice(const std::optional<std::string>& networkID,
                                 const std::optional<std::string>& usbID) const = 0;
    virtual void openOnAndroid(PermissionID permission, const std::optional<std::string>& networkID,
                               const std::optional<std::string>& usbID) = 0;
};

}  // namespace tandril
