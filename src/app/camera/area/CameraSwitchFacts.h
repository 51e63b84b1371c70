#pragma once
#include <map>
#include <string>

#include "app/camera/CameraSwitches.h"

namespace tandril {

// What the rest of the app may know of the camera switches without seeing the device permissions
// area: whether a device's camera switch is on, and how each phone's camera comes up (by itself,
// after a tap on the phone, or not known yet). Read only; main queue only.
class CameraSwitchFacts {
public:
    virtual ~CameraSwitchFacts() = default;

    virtual bool switchOn(const std::string& id) const = 0;
    virtual std::map<std::string, CameraReadiness> readiness() const = 0;
};

}  // namespace tandril
