#include "app/roster/PhysicalDevices.h"

#include <algorithm>

namespace tandril {

std::set<std::string> PhysicalDevice::networkIDs() const {
    std::set<std::string> ids;
    if (localID) ids.insert(*localID);
    if (accountID) ids.insert(*accountID);
    return ids;
}

std::string PhysicalDevice::settingsID() const {
    if (localID) return *localID;
    if (accountID) return *accountID;
    return "usb:" + (usbIDs.empty() ? std::string() : usbIDs.front());
}

namespace PhysicalDevices {

std::vector<PhysicalDevice> make(const Inputs& inputs, Clock::time_point now) {
    std::set<std::string> plugged;
    for (const auto& cable : inputs.cables) {
        if (cable.present) plugged.insert(cable.id);
    }
    std::set<std::string> held;
    for (const auto& [id, until] : inputs.holdUntil) {
        if (until > now) held.insert(id);
    }
    const auto identified = DeviceRouteGrouping::identified(DeviceRouteGrouping::shown(inputs.routeGroups, held));

    std::set<std::string> locals;
    for (const auto& group : identified.groups) {
        if (group.localFingerprint) locals.insert(*group.localFingerprint);
    }
    std::set<std::string> reporting;
    for (const auto& [fingerprint, report] : inputs.usbHostReports) {
        if (report.connected && locals.count(fingerprint)) reporting.insert(fingerprint);
    }

    std::vector<PhysicalDevice> devices;
    devices.reserve(identified.groups.size());
    for (const auto& group : identified.groups) {
        std::set<std::string> networkIDs;
        if (group.localFingerprint) networkIDs.insert(*group.localFingerprint);
        if (group.accountFingerprint) networkIDs.insert(*group.accountFingerprint);

        const Row* row = nullptr;
        for (const auto& candidate : inputs.rows) {
            if (!networkIDs.count(candidate.id)) continue;
            if (candidate.locallyPaired) {
                row = &candidate;
                break;
            }
            if (!row) row = &candidate;
        }

        std::vector<std::string> usbIDs;
        for (const auto& id : group.usbIDs) {
            if (plugged.count(id)) usbIDs.push_back(id);
        }
        for (const auto& id : group.usbIDs) {
            if (!plugged.count(id)) usbIDs.push_back(id);
        }
        const bool hasCandidate =
            !usbIDs.empty() && std::any_of(inputs.cables.begin(), inputs.cables.end(),
                                           [&](const Cable& cable) { return cable.id == usbIDs.front(); });

        std::optional<std::string> modelCode;
        if (row) modelCode = AndroidModelCatalog::code(row->name);
        if (!modelCode && hasCandidate && inputs.usbModelCode) modelCode = inputs.usbModelCode(usbIDs.front());

        std::vector<std::string> present;
        for (const auto& id : usbIDs) {
            if (plugged.count(id)) present.push_back(id);
        }

        std::string name;
        if (row) name = row->displayName;
        else if (!usbIDs.empty()) {
            name = DeviceRouteGrouping::cableRowName(inputs.usbDisplayName ? inputs.usbDisplayName(usbIDs.front())
                                                                           : std::string("Android phone"));
        } else if (modelCode) name = AndroidModelCatalog::name(*modelCode);
        else name = "Android phone";

        PhysicalDevice device;
        device.id = group.id;
        device.name = name;
        device.kind = modelCode ? AndroidModelCatalog::kind(*modelCode) : AndroidModelCatalog::kindNamed(name);
        device.localID = group.localFingerprint;
        device.accountID = group.accountFingerprint;
        device.usbIDs = std::move(usbIDs);
        device.presentUSBIDs = std::move(present);
        device.awaitingCableProof = group.usbIDs.empty() && !identified.pending.empty() && group.localFingerprint &&
                                    reporting.count(*group.localFingerprint);
        devices.push_back(std::move(device));
    }
    return devices;
}

}  // namespace PhysicalDevices
}  // namespace tandril
