#pragma once
// The devices' permission reports as a test sets them: this computer's states under every device's,
// each device's last report by its network id (none unless set), a device that can be asked to open
// a setting when it has a report; fresh reports asked for counted, each setting opened kept in
// order. Header only.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/permissions/DevicePermissionReports.h"

namespace tandril::test {

struct FakeDevicePermissionReports final : DevicePermissionReports {
    struct Opened {
        PermissionID permission;
        std::optional<std::string> networkID, usbID;
        bool operator==(const Opened&) const = default;
    };
    PermissionStates own;
    std::map<std::string, PermissionStates> byDevice;
    int refreshes = 0;
    std::vector<Opened> opened;

    PermissionStates permissionStates(const std::optional<std::string>& networkID,
                                      const std::optional<std::string>&) override {
        PermissionStates states = own;
        if (const auto report = networkID ? byDevice.find(*networkID) : byDevice.end(); report != byDevice.end())
            for (const auto& [id, state] : report->second) states[id] = state;
        return states;
    }
    void refresh() override { ++refreshes; }
    bool canOpenOnDevice(const std::optional<std::string>& networkID,
                         const std::optional<std::string>&) const override {
        return networkID && byDevice.count(*networkID) > 0;
    }
    void openOnAndroid(PermissionID permission, const std::optional<std::string>& networkID,
                       const std::optional<std::string>& usbID) override {
        opened.push_back({permission, networkID, usbID});
    }
};

}  // namespace tandril::test
