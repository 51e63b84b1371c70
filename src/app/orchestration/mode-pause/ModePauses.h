#pragma once
#include <string>

namespace tandril {

// A device's modes paused on the desktop, as the session starts and the mode switch ask: whether a
// route's device is paused, pausing or unpausing it (`source` names who asked), and whether two
// routes lead to the same device. A route is a device's fingerprint (Wi-Fi) or "usb:" and the
// cable's id. The mode pause area answers it. Main queue only.
class ModePauses {
public:
    virtual ~ModePauses() = default;

    virtual bool paused(const std::string& route) const = 0;
    virtual void set(bool paused, const std::string& route, const std::string& source) = 0;
    virtual bool sameDevice(const std::string& a, const std::string& b) const = 0;
};

}  // namespace tandril
