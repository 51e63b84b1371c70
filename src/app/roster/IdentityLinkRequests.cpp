#include "app/roster/IdentityLinkRequests.h"

#include <algorithm>

#include "control-link/DeviceIdentityLink.h"

namespace tandril::IdentityLinkRequests {

std::vector<std::string> targets(const Inputs& inputs) {
    std::vector<std::string> ask;
    const bool hasAccounts = !inputs.accountDevices.empty();
    const bool hasLocalTrust = !inputs.allowed.empty();
    for (const auto& channel : inputs.channels) {
        if (channel.stopped) continue;
        const bool local = channel.epoch == inputs.localEpoch && inputs.allowed.count(channel.fingerprint);
        const bool account = channel.epoch == inputs.accountEpoch && inputs.accountDevices.count(channel.fingerprint);
        bool linked = false;
        if (local) {
            const auto link = inputs.verifiedLocalLinks.find(channel.fingerprint);
            linked = link != inputs.verifiedLocalLinks.end() && inputs.accountDevices.count(link->second);
        } else {
            linked = std::any_of(inputs.verifiedLocalLinks.begin(), inputs.verifiedLocalLinks.end(), [&](const auto& link) {
                return link.second == channel.fingerprint && inputs.allowed.count(link.first);
            });
        }
        const bool capable = inputs.capableChannels.count(channel.id) > 0;
        if (DeviceIdentityLink::mayRequest(capable, local, account, linked, hasAccounts, hasLocalTrust))
            ask.push_back(channel.fingerprint);
    }
    return ask;
}

}  // namespace tandril::IdentityLinkRequests
