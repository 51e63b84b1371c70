#pragma once
// The device directory as a test sets it: the rows by id (the menu's order is the ids' order), the
// paired phones (none: no pairing controller), the physical devices; what the area marks (the
// camera support asked last per device) and how often it read the physical devices or asked for a
// redraw, a reconcile or the missing identity links are kept for the test to read. Header only.
#include <map>

#include "app/facts/DeviceDirectory.h"

namespace tandril::test {

struct FakeDeviceDirectory final : DeviceDirectory {
    std::map<std::string, Row> rows;
    std::optional<std::set<std::string>> pairedPhones;
    std::vector<PhysicalDevice> physicalDevices;
    std::map<std::string, bool> cameraSupport;
    int changes = 0;
    int reconciles = 0;
    int identityLinkRequests = 0;
    mutable int physicalReads = 0;

    std::vector<std::string> ids() const override {
        std::vector<std::string> ids;
        for (const auto& [id, row] : rows) ids.push_back(id);
        return ids;
    }

    std::optional<Row> row(const std::string& id) const override {
        const auto found = rows.find(id);
        if (found == rows.end()) return std::nullopt;
        return found->second;
    }
    std::optional<std::set<std::string>> paired() const override { return pairedPhones; }
    std::vector<PhysicalDevice> physical() const override {
        ++physicalReads;
        return physicalDevices;
    }
    // Only a device with a row is marked, as in the menu.
    void markFilesSupported(const std::string& fingerprint) override {
        if (const auto found = rows.find(fingerprint); found != rows.end()) found->second.filesSupported = true;
    }
    void markFileManagerSupported(const std::string& fingerprint) override {
        if (const auto found = rows.find(fingerprint); found != rows.end()) found->second.fileManagerSupported = true;
    }
    void markCameraSupported(const std::string& fingerprint, bool supported) override {
        cameraSupport[fingerprint] = supported;
        if (const auto found = rows.find(fingerprint); found != rows.end()) found->second.cameraSupported = supported;
    }
    void changed() override { ++changes; }
    void reconcile() override { ++reconciles; }
    void requestMissingIdentityLinks() override { ++identityLinkRequests; }
};

}  // namespace tandril::test
