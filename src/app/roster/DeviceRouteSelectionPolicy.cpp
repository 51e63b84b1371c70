#include "app/roster/DeviceRouteSelectionPolicy.h"

#include <algorithm>
#include <string_view>

namespace tandril::DeviceRouteSelectionPolicy {

namespace {

bool lists(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::string cable(const std::string& id) { return usbPrefix + id; }

std::string ruleFor(const Device& device, const std::string& selected, const std::optional<std::string>& selectedUSB,
                    const std::optional<std::string>& preferred) {
    if (device.sessionRoute) return *device.sessionRoute;
    if (device.paused || device.busy) return selected;
    if (selectedUSB && device.presentUSBIDs.count(*selectedUSB)) return selected;
    std::vector<std::string> attached;
    for (const auto& id : device.usbIDs) {
        if (device.presentUSBIDs.count(id)) attached.push_back(id);
    }
    if (preferred && lists(attached, *preferred)) return cable(*preferred);
    if (!attached.empty()) return cable(attached.front());
    if (device.networkIDs.count(selected)) return selected;
    if (device.preferredNetworkID && device.networkIDs.count(*device.preferredNetworkID)) return *device.preferredNetworkID;
    if (!device.networkIDs.empty()) return *device.networkIDs.begin();
    return selected;
}

}  // namespace

std::string route(const Snapshot& snapshot) {
    const std::string& selected = snapshot.selectedRoute;
    const auto& preferred = snapshot.preferredUSBID;
    std::optional<std::string> selectedUSB;
    if (std::string_view(selected).substr(0, 4) == usbPrefix) selectedUSB = selected.substr(4);

    std::vector<const Device*> owners;
    for (const auto& device : snapshot.devices) {
        if (device.networkIDs.count(selected) || (selectedUSB && lists(device.usbIDs, *selectedUSB)))
            owners.push_back(&device);
    }
    if (owners.size() > 1) return selected;

    const Device* device = owners.empty() ? nullptr : owners.front();
    if (!device && snapshot.selectedDeviceID) {
        std::vector<const Device*> matches;
        for (const auto& candidate : snapshot.devices) {
            if (candidate.id == *snapshot.selectedDeviceID) matches.push_back(&candidate);
        }
        if (matches.size() != 1) return selected;
        device = matches.front();
    }
    if (!device) {
        if (selected == unselected && snapshot.mayRestoreInitialUSB && preferred) {
            std::vector<const Device*> holders;
            for (const auto& candidate : snapshot.devices) {
                if (candidate.presentUSBIDs.count(*preferred) && lists(candidate.usbIDs, *preferred))
                    holders.push_back(&candidate);
            }
            if (holders.size() == 1 && !holders.front()->paused) return cable(*preferred);
        }
        // The one device a person can mean, known over the network only, is shown rather than a
        // request for a cable nobody plugged in: the one device reached now, or with none reached
        // the one device there is. Paired phones that are offline do not count against it.
        if (selected == unselected && snapshot.mayRestoreInitialUSB) {
            std::vector<const Device*> meant;
            for (const auto& candidate : snapshot.devices)
                if (candidate.reached) meant.push_back(&candidate);
            if (meant.empty())
                for (const auto& candidate : snapshot.devices) meant.push_back(&candidate);
            if (meant.size() == 1 && meant.front()->presentUSBIDs.empty() && !meant.front()->networkIDs.empty())
                return ruleFor(*meant.front(), selected, selectedUSB, preferred);
        }
        return selected;
    }
    return ruleFor(*device, selected, selectedUSB, preferred);
}

}  // namespace tandril::DeviceRouteSelectionPolicy
