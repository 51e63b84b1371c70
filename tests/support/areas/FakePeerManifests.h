#pragma once
// The phones' manifests as a test sets them: a phone offers the features named for it, and
// nothing else. Header only.
#include <map>
#include <set>

#include "app/sleep-wake/PeerManifests.h"

namespace tandril::test {

struct FakePeerManifests final : PeerManifests {
    std::map<std::string, std::set<AppCompatibility::Feature>> offered;  // by fingerprint

    bool offers(const std::string& fingerprint, AppCompatibility::Feature feature) const override {
        const auto found = offered.find(fingerprint);
        return found != offered.end() && found->second.contains(feature);
    }
};

}  // namespace tandril::test
