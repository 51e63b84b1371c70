#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/crypto/Uuid.h"
#include "trusted-store/DeviceRouteGrouping.h"

namespace tandril {

// The five inputs of the route grouping, gathered from what the central model knows now.
namespace RouteGroups {

// A cable's live control route as the model holds it.
struct LiveCable {
    std::string usbID;
    std::optional<std::string> authenticatedFingerprint;  // the binding's, while active
    Uuid generation;                                      // the control route's
    std::optional<Uuid> sessionToken;                     // the cable session's reservation, if any
    // The binding confirms this cable, this generation and the authenticated fingerprint as trusted.
    bool bindingMatches = false;
};

struct Row {
    std::string id;
    bool locallyPaired = false;
};

struct Inputs {
    std::vector<LiveCable> liveCables;
    std::map<std::string, std::string> rememberedUSBToLocal;
    std::vector<Row> rows;
    std::map<std::string, std::string> verifiedLocalLinks;
    std::set<std::string> candidateUSBIDs;
};

// Cable id to fingerprint of the live routes that belong to the cable's current session.
std::map<std::string, std::string> authenticatedCables(const std::vector<LiveCable>& cables);
std::vector<DeviceRouteGroup> make(const Inputs& inputs);

}  // namespace RouteGroups
}  // namespace tandril
