#include "trusted-store/DeviceIdentity.h"

#include <algorithm>

#include "trusted-store/UnicodeText.h"
#include "platform/crypto/Crypto.h"
#include "secure-frame/LinkLabels.h"

namespace tandril {

namespace AndroidModelName {
std::string normalized(const std::string& name) {
    const auto scalars = UnicodeText::decode(name);
    std::vector<char32_t> out;
    std::vector<char32_t> word;
    auto flush = [&] {
        if (word.empty()) return;
        if (!out.empty()) out.push_back(U' ');
        for (const auto c : word) out.push_back(UnicodeText::toLower(c));
        word.clear();
    };
    for (const auto c : scalars) {
        if (UnicodeText::isWhitespace(c)) flush();
        else word.push_back(c);
    }
    flush();
    return UnicodeText::encode(out);
}
}  // namespace AndroidModelName

namespace DeviceIdentity {
namespace {

std::optional<std::string> ownForm(const std::optional<std::string>& ownName) {
    if (!ownName) return std::nullopt;
    return UnicodeText::lowercased(UnicodeText::trimmed(*ownName));
}

bool chainLeadsTo(const std::string& start, const std::string& target, const std::map<std::string, std::string>& successors) {
    std::set<std::string> visited;
    std::string current = start;
    for (;;) {
        const auto next = successors.find(current);
        if (next == successors.end()) return false;
        if (!visited.insert(current).second) return false;
        if (next->second == target) return true;
        current = next->second;
    }
}

}  // namespace

bool isKey(const std::string& text) { return UnicodeText::isLowerHex64(text); }

std::optional<std::string> key(const std::string& hardwareID, const std::string& peerFingerprint) {
    const auto id = UnicodeText::trimmed(hardwareID);
    if (id.empty()) return std::nullopt;
    Bytes fingerprint;
    if (!UnicodeText::isLowerHex64(peerFingerprint) || !fromHex(peerFingerprint, fingerprint)) return std::nullopt;
    Bytes material(LinkLabels::deviceKey.begin(), LinkLabels::deviceKey.end());
    material.insert(material.end(), id.begin(), id.end());
    const auto hmacKey = crypto::sha256(material);
    const auto code = crypto::hmacSha256(hmacKey, fingerprint);
    return toHex(code);
}

Admitted admitting(const TrustedConnectionPeer& peer, const std::vector<TrustedConnectionPeer>& list) {
    TrustedConnectionPeer admitted = peer;
    const auto existing = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.fingerprint == peer.fingerprint; });
    if (existing != list.end()) {
        if (!admitted.deviceKey) admitted.deviceKey = existing->deviceKey;
        if (!admitted.ownName) admitted.ownName = existing->ownName;
    }
    Admitted result;
    if (admitted.deviceKey) {
        for (const auto& entry : list) {
            if (entry.fingerprint != admitted.fingerprint && entry.deviceKey == admitted.deviceKey) {
                result.replaced.push_back(entry.fingerprint);
            }
        }
    }
    bool placed = false;
    for (const auto& entry : list) {
        if (std::find(result.replaced.begin(), result.replaced.end(), entry.fingerprint) != result.replaced.end()) continue;
        if (!placed && entry.fingerprint == admitted.fingerprint) {
            result.peers.push_back(admitted);
            placed = true;
        } else {
            result.peers.push_back(entry);
        }
    }
    if (!placed) result.peers.push_back(admitted);
    return result;
}

Collapsed collapse(const std::vector<TrustedConnectionPeer>& list) {
    std::map<std::string, std::string> lastForKey;
    for (const auto& entry : list) {
        if (entry.deviceKey) lastForKey[*entry.deviceKey] = entry.fingerprint;
    }
    Collapsed result;
    for (const auto& entry : list) {
        if (!entry.deviceKey || lastForKey[*entry.deviceKey] == entry.fingerprint) {
            result.peers.push_back(entry);
        } else {
            result.replaced.push_back({entry.fingerprint, lastForKey[*entry.deviceKey]});
        }
    }
    return result;
}

bool holds(const std::vector<TrustedConnectionPeer>& list) {
    std::set<std::string> fingerprints;
    std::set<std::string> keys;
    for (const auto& entry : list) {
        if (!fingerprints.insert(entry.fingerprint).second) return false;
        if (entry.deviceKey && !keys.insert(*entry.deviceKey).second) return false;
    }
    return true;
}

std::vector<std::string> replaced(const std::string& by, const std::vector<TrustedConnectionPeer>& peers,
                                  const std::map<std::string, std::string>& cableSuccessor) {
    const auto newer = std::find_if(peers.begin(), peers.end(), [&](const auto& e) { return e.fingerprint == by; });
    if (newer == peers.end()) return {};
    std::vector<std::string> result;
    for (const auto& entry : peers) {
        if (entry.fingerprint == by) continue;
        const bool sameKey = newer->deviceKey && entry.deviceKey == newer->deviceKey;
        const bool succeeded = !entry.deviceKey && chainLeadsTo(entry.fingerprint, by, cableSuccessor);
        if (sameKey || succeeded) result.push_back(entry.fingerprint);
    }
    return result;
}

std::map<std::string, std::string> earlierPairings(const std::vector<TrustedConnectionPeer>& peers,
                                                   const std::set<std::string>& connected) {
    std::map<std::string, std::string> result;
    for (const auto& entry : peers) {
        if (entry.deviceKey || connected.count(entry.fingerprint)) continue;
        const auto name = AndroidModelName::normalized(entry.displayName);
        const TrustedConnectionPeer* match = nullptr;
        int matches = 0;
        for (const auto& keyed : peers) {
            if (keyed.deviceKey && AndroidModelName::normalized(keyed.displayName) == name) {
                match = &keyed;
                ++matches;
            }
        }
        if (matches == 1) result[entry.fingerprint] = match->fingerprint;
    }
    return result;
}

std::optional<TrustedConnectionPeer> sameDeviceCandidate(const TrustedConnectionPeer& peer,
                                                         const std::vector<TrustedConnectionPeer>& peers,
                                                         const std::set<std::string>& connected,
                                                         const std::set<std::string>& answered) {
    if (answered.count(peer.fingerprint)) return std::nullopt;
    const auto name = AndroidModelName::normalized(peer.displayName);
    const auto own = ownForm(peer.ownName);
    for (auto it = peers.rbegin(); it != peers.rend(); ++it) {
        const auto& x = *it;
        if (x.fingerprint == peer.fingerprint || connected.count(x.fingerprint) || x.isPaused()) continue;
        if (peer.deviceKey && x.deviceKey == peer.deviceKey) continue;
        if (AndroidModelName::normalized(x.displayName) != name) continue;
        if (ownForm(x.ownName) != own) continue;
        return x;
    }
    return std::nullopt;
}

std::map<std::string, std::string> distinctNames(const std::vector<NamedDevice>& devices) {
    std::map<std::string, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto normal = AndroidModelName::normalized(devices[i].name);
        auto& members = groups[normal];
        members.push_back(i);
    }
    std::map<std::string, std::string> result;
    for (const auto& [normal, members] : groups) {
        if (members.size() == 1) {
            result[devices[members[0]].id] = devices[members[0]].name;
            continue;
        }
        std::vector<std::string> owns;
        for (const auto index : members) {
            if (!devices[index].ownName) continue;
            auto own = UnicodeText::trimmed(*devices[index].ownName);
            if (!own.empty()) owns.push_back(std::move(own));
        }
        for (std::size_t position = 0; position < members.size(); ++position) {
            const auto& device = devices[members[position]];
            const auto own = device.ownName ? UnicodeText::trimmed(*device.ownName) : std::string();
            if (!own.empty() && std::count(owns.begin(), owns.end(), own) == 1 && own != device.name) {
                result[device.id] = own;
            } else if (position == 0) {
                result[device.id] = device.name;
            } else {
                result[device.id] = device.name + " (" + std::to_string(position + 1) + ")";
            }
        }
    }
    return result;
}

}  // namespace DeviceIdentity
}  // namespace tandril
