#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/crypto/Uuid.h"

namespace tandril {

// Which connected phones to ask for the identity link the Mac does not have yet. Pure; the model
// sends the request to every fingerprint returned, on every call (there is no memory of requests).
namespace IdentityLinkRequests {

struct Channel {
    std::string fingerprint;
    std::string id;
    std::optional<Uuid> epoch;  // the listener that accepted it, when recorded
    bool stopped = false;
};

struct Inputs {
    std::vector<Channel> channels;
    Uuid localEpoch;
    Uuid accountEpoch;
    std::set<std::string> allowed;          // trusted, not paused
    std::set<std::string> accountDevices;   // the registry's Android devices
    std::map<std::string, std::string> verifiedLocalLinks;  // local -> account
    std::set<std::string> capableChannels;  // channel ids
};

std::vector<std::string> targets(const Inputs& inputs);

}  // namespace IdentityLinkRequests
}  // namespace tandril
