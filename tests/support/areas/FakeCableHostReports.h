#pragma once
// The phones' USB host reports as a test sets and hears them: the reports by phone, each newly
// connected host kept in order. Header only.
#include <map>
#include <vector>

#include "app/devices/CableHostReports.h"

namespace tandril::test {

struct FakeCableHostReports final : CableHostReports {
    std::map<std::string, DeviceRouteGrouping::USBHostReport> reports;
    std::vector<std::string> connectedHosts;

    std::optional<DeviceRouteGrouping::USBHostReport> report(const std::string& fingerprint) const override {
        const auto found = reports.find(fingerprint);
        if (found == reports.end()) return std::nullopt;
        return found->second;
    }
    void keep(const std::string& fingerprint, const DeviceRouteGrouping::USBHostReport& report) override {
        reports.insert_or_assign(fingerprint, report);
    }
    void connected(const std::string& fingerprint) override { connectedHosts.push_back(fingerprint); }
};

}  // namespace tandril::test
