#include "app/roster/RouteGroups.h"

namespace tandril::RouteGroups {

std::map<std::string, std::string> authenticatedCables(const std::vector<LiveCable>& cables) {
    std::map<std::string, std::string> live;
    for (const auto& cable : cables) {
        if (!cable.authenticatedFingerprint) continue;
        // A control route left over from an earlier session of the cable proves nothing now.
        if (!cable.sessionToken || *cable.sessionToken != cable.generation) continue;
        if (!cable.bindingMatches) continue;
        live[cable.usbID] = *cable.authenticatedFingerprint;
    }
    return live;
}

std::vector<DeviceRouteGroup> make(const Inputs& inputs) {
    std::map<std::string, std::string> links = inputs.rememberedUSBToLocal;
    for (const auto& [usb, fingerprint] : authenticatedCables(inputs.liveCables)) links[usb] = fingerprint;
    std::set<std::string> accounts;
    std::set<std::string> locals;
    for (const auto& row : inputs.rows) (row.locallyPaired ? locals : accounts).insert(row.id);
    return DeviceRouteGrouping::make(accounts, locals, inputs.verifiedLocalLinks, inputs.candidateUSBIDs, links);
}

}  // namespace tandril::RouteGroups
