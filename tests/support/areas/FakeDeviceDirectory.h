#pragma once
// The device directory as a test sets it: the rows by id, the paired phones (none: no pairing
// controller), the physical devices; what the area marks and how often it asked for a redraw are
// kept for the test to read. Header only.
#include <map>

#include "app/devices/DeviceDirectory.h"

namespace tandril::test {

struct FakeDeviceDirectory final : DeviceDirectory {
    std::map<std::string, Row> rows;
    std::optional<std::set<std::string>> pairedPhones;
    std::vector<PhysicalDevice> physicalDevices;
    int changes = 0;

    std::optional<Row> row(const std::string& id) const override {
        const auto found = rows.find(id);
        if (found == rows.end()) return std::nullopt;
        return found->second;
    }
    std::optional<std::set<std::string>> paired() const override { return pairedPhones; }
    std::vector<PhysicalDevice> physical() const override { return physicalDevices; }
    // Only a device with a row is marked, as in the menu.
    void markFilesSupported(const std::string& fingerprint) override {
        if (const auto found = rows.find(fingerprint); found != rows.end()) found->second.filesSupported = true;
    }
    void markFileManagerSupported(const std::string& fingerprint) override {
        if (const auto found = rows.find(fingerprint); found != rows.end()) found->second.fileManagerSupported = true;
    }
    void changed() override { ++changes; }
};

}  // namespace tandril::test
