#pragma once
#include <string>

#include "session-causes/SessionCause.h"

namespace tandril {

// Resume as the mode switch asks it: whether the device of a route is in a resume attempt, and the
// end of a mode on a route for a cause, which resume takes (it may wait to start it again). A route
// is a device's fingerprint (Wi-Fi) or "usb:" and the cable's id. Main queue only.
class ResumeAttempts {
public:
    virtual ~ResumeAttempts() = default;

    virtual bool attempting(const std::string& route) const = 0;
    virtual void ended(const std::string& route, int mode, SessionCause cause) = 0;
};

}  // namespace tandril
