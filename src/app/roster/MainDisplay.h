#pragma once
#include <string>

#include "webcam/CameraRoster.h"  // CameraRosterEntry: the roster shared with the camera program

namespace tandril {

// The main display as the screen list reports it: its width in points and its physical width.
struct MainDisplay {
    double widthPoints = 0;
    double physicalWidthMillimetres = 0;  // 0 or less when the display does not report it
};

}  // namespace tandril
