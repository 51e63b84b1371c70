#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "trusted-store/TrustedConnectionPeer.h"

namespace tandril {

// Rules that recognise one physical device behind several pairings. Pure functions.
namespace DeviceIdentity {

struct Admitted {
    std::vector<TrustedConnectionPeer> peers;
    std::vector<std::string> replaced;
};
struct Replacement {
    std::string old;
    std::string fresh;  // `new` in the stored vocabulary
    bool operator==(const Replacement&) const = default;
};
struct Collapsed {
    std::vector<TrustedConnectionPeer> peers;
    std::vector<Replacement> replaced;
};
struct NamedDevice {
    std::string id;
    std::string name;
    std::optional<std::string> ownName;
};

bool isKey(const std::string& text);
// The Mac's own device key towards one peer; absent for a blank id or a malformed fingerprint.
std::optional<std::string> key(const std::string& hardwareID, const std::string& peerFingerprint);
Admitted admitting(const TrustedConnectionPeer& peer, const std::vector<TrustedConnectionPeer>& list);
Collapsed collapse(const std::vector<TrustedConnectionPeer>& list);
bool holds(const std::vector<TrustedConnectionPeer>& list);
std::vector<std::string> replaced(const std::string& by, const std::vector<TrustedConnectionPeer>& peers,
                                  const std::map<std::string, std::string>& cableSuccessor = {});
std::map<std::string, std::string> earlierPairings(const std::vector<TrustedConnectionPeer>& peers,
                                                   const std::set<std::string>& connected);
std::optional<TrustedConnectionPeer> sameDeviceCandidate(const TrustedConnectionPeer& peer,
                                                         const std::vector<TrustedConnectionPeer>& peers,
                                                         const std::set<std::string>& connected,
                                                         const std::set<std::string>& answered);
std::map<std::string, std::string> distinctNames(const std::vector<NamedDevice>& devices);

}  // namespace DeviceIdentity

namespace AndroidModelName {
// Lower case, white space runs folded to single spaces, ends trimmed.
std::string normalized(const std::string& name);
}  // namespace AndroidModelName

}  // namespace tandril
