#include "trusted-store/DeviceRouteGrouping.h"

#include <algorithm>

namespace tandril::DeviceRouteGrouping {

std::vector<DeviceRouteGroup> make(const std::set<std::string>& accountFingerprints,
                                   const std::set<std::string>& rememberedLocalFingerprints,
                                   const std::map<std::string, std::string>& verifiedLocalToAccount,
                                   const std::set<std::string>& presentUSBIDs,
                                   const std::map<std::string, std::string>& authenticatedUSBToLocal) {
    // Links whose account has exactly one local fingerprint.
    std::map<std::string, std::vector<std::string>> localsOfAccount;
    for (const auto& [local, account] : verifiedLocalToAccount) {
        if (rememberedLocalFingerprints.count(local) && accountFingerprints.count(account)) {
            localsOfAccount[account].push_back(local);
        }
    }
    std::map<std::string, std::string> linkedLocal;  // account -> local
    std::set<std::string> linkedLocals;
    for (const auto& [account, locals] : localsOfAccount) {
        if (locals.size() == 1) {
            linkedLocal[account] = locals.front();
            linkedLocals.insert(locals.front());
        }
    }
    std::map<std::string, std::vector<std::string>> cablesOf;  // local -> ascending USB ids
    for (const auto& [usb, local] : authenticatedUSBToLocal) {
        if (presentUSBIDs.count(usb) && rememberedLocalFingerprints.count(local)) cablesOf[local].push_back(usb);
    }
    for (auto& [local, ids] : cablesOf) std::sort(ids.begin(), ids.end());

    std::vector<DeviceRouteGroup> result;
    std::set<std::string> used;
    for (const auto& account : accountFingerprints) {
        DeviceRouteGroup group;
        group.accountFingerprint = account;
        const auto link = linkedLocal.find(account);
        if (link != linkedLocal.end()) {
            group.localFingerprint = link->second;
            group.id = "local:" + link->second;
            if (const auto cables = cablesOf.find(link->second); cables != cablesOf.end()) group.usbIDs = cables->second;
        } else {
            group.id = "account:" + account;
        }
        used.insert(group.usbIDs.begin(), group.usbIDs.end());
        result.push_back(std::move(group));
    }
    for (const auto& local : rememberedLocalFingerprints) {
        if (linkedLocals.count(local)) continue;
        DeviceRouteGroup group;
        group.id = "local:" + local;
        group.localFingerprint = local;
        if (const auto cables = cablesOf.find(local); cables != cablesOf.end()) group.usbIDs = cables->second;
        used.insert(group.usbIDs.begin(), group.usbIDs.end());
        result.push_back(std::move(group));
    }
    for (const auto& usb : presentUSBIDs) {
        if (used.count(usb)) continue;
        result.push_back(DeviceRouteGroup{"usb:" + usb, std::nullopt, std::nullopt, {usb}});
    }
    return result;
}

std::vector<DeviceRouteGroup> shown(const std::vector<DeviceRouteGroup>& groups, const std::set<std::string>& heldCables) {
    std::vector<DeviceRouteGroup> result;
    for (const auto& group : groups) {
        const bool hidden = group.isUSBOnly() && !group.usbIDs.empty() &&
                            std::all_of(group.usbIDs.begin(), group.usbIDs.end(), [&](const auto& id) { return heldCables.count(id) > 0; });
        if (!hidden) result.push_back(group);
    }
    return result;
}

Identified identified(const std::vector<DeviceRouteGroup>& groups) {
    const bool anyIdentified = std::any_of(groups.begin(), groups.end(), [](const auto& g) { return !g.isUSBOnly(); });
    if (!anyIdentified) return {groups, {}};
    Identified result;
    for (const auto& group : groups) {
        if (group.isUSBOnly()) result.pending.insert(result.pending.end(), group.usbIDs.begin(), group.usbIDs.end());
        else result.groups.push_back(group);
    }
    std::sort(result.pending.begin(), result.pending.end());
    return result;
}

std::string cableRowName(const std::string& name) { return name + " \u00B7 checking cable"; }

bool holds(const std::vector<DeviceRouteGroup>& groups) {
    std::set<std::string> accounts, locals, usbs, ids;
    for (const auto& group : groups) {
        if (!ids.insert(group.id).second) return false;
        if (group.accountFingerprint && !accounts.insert(*group.accountFingerprint).second) return false;
        if (group.localFingerprint && !locals.insert(*group.localFingerprint).second) return false;
        for (const auto& usb : group.usbIDs) {
            if (!usbs.insert(usb).second) return false;
        }
    }
    return true;
}

}  // namespace tandril::DeviceRouteGrouping
