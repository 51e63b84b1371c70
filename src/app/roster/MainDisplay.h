#pragma once
#include <string>

namespace tandril {

// The main display as the screen list reports it: its width in points and its physical width.
struct MainDisplay {
    double widthPoints = 0;
    double physicalWidthMillimetres = 0;  // 0 or less when the display does not report it
};

// One phone the virtual camera may list: the device id and the name shown for it.
struct CameraRosterEntry {
    std::string key;
    std::string name;
    bool operator==(const CameraRosterEntry&) const = default;
};

}  // namespace tandril
