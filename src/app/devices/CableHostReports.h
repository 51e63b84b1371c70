#pragma once
#include <optional>
#include <string>

#include "trusted-store/DeviceRouteGrouping.h"

namespace tandril {

// What each phone last reported of its USB host (whether a computer holds it by cable, since
// when), kept per phone for the cable's owner rules and the physical devices, and the news that a
// phone's host has just connected, which the cable's base link acts on. Main queue only.
class CableHostReports {
public:
    virtual ~CableHostReports() = default;

    // The phone's last report; none before its first.
    virtual std::optional<DeviceRouteGrouping::USBHostReport> report(const std::string& fingerprint) const = 0;
    virtual void keep(const std::string& fingerprint, const DeviceRouteGrouping::USBHostReport& report) = 0;
    // The phone reports a host that its last report did not.
    virtual void connected(const std::string& fingerprint) = 0;
};

}  // namespace tandril
