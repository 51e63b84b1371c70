#pragma once
#include <map>
#include <string>

namespace tandril {

// What the devices area tells the mirrored notifications of the devices without seeing them: the
// name each device's notifications show (by fingerprint) and whether more than one device is
// current, so a notification names its device; and a device forgotten here, whose stored
// notification preferences go. Main queue only.
class NotificationDevices {
public:
    virtual ~NotificationDevices() = default;

    virtual void nameDevices(const std::map<std::string, std::string>& names, bool several) = 0;
    virtual void forgetDevice(const std::string& fingerprint) = 0;
};

}  // namespace tandril
