#pragma once
// The peers' features as a test sets them: the features offered, by peer; none without a peer.
// Header only.
#include <map>
#include <optional>
#include <set>
#include <string>

#include "app/orchestration/session-starts/PeerFeatures.h"

namespace tandril::test {

struct FakePeerFeatures final : PeerFeatures {
    std::map<std::string, std::set<std::string>> offered;  // by peer

    bool supported(const std::string& feature, const std::optional<std::string>& peer) const override {
        if (!peer) return false;
        const auto found = offered.find(*peer);
        return found != offered.end() && found->second.contains(feature);
    }
};

}  // namespace tandril::test
