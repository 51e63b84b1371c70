#pragma once
// The cable orchestration as a test sets it: the cables the tool lists, the statuses kept by cable
// id (none unless set or stored), the selected cable, the phone on each cable's control link (none
// unless set), no discovery message unless set; the request listeners' reconciles counted.
// Choosing a mode, starting it and stopping a control route do nothing unless a test's own fake
// says otherwise. Header only.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/facts/CableOrchestration.h"

namespace tandril::test {

struct FakeCableOrchestration : CableOrchestration {
    std::vector<CableCandidate> listed;
    std::map<std::string, USBDeviceStatus> statuses;
    std::optional<std::string> selectedID;
    std::map<std::string, std::string> owners;  // cable id -> the fingerprint on its control link
    std::string discovery;
    int reconciled = 0;

    std::vector<CableCandidate> candidates() const override { return listed; }
    std::optional<USBDeviceStatus> status(const std::string& id) const override {
        const auto found = statuses.find(id);
        if (found == statuses.end()) return std::nullopt;
        return found->second;
    }
    void storeStatus(const std::string& id, const USBDeviceStatus& status) override { statuses[id] = status; }
    std::string discoveryMessage() const override { return discovery; }
    std::optional<std::string> selected() const override { return selectedID; }
    void selectAdmitted(const std::string&, BridgeMode) override {}
    void enableAdmitted(const std::string&, bool, Reply) override {}
    void stopControl(const std::string&) override {}
    std::optional<std::string> controlFingerprint(const std::string& id) const override {
        const auto found = owners.find(id);
        if (found == owners.end()) return std::nullopt;
        return found->second;
    }
    void reconcileListeners() override { ++reconciled; }
};

}  // namespace tandril::test
