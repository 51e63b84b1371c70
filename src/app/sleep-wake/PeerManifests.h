#pragma once
#include <string>

#include "app/compatibility/AppCompatibility.h"

namespace tandril {

// What the rest of the app may know of the manifests the phones sent without seeing the
// compatibility area: whether the manifest a phone sent on its current connection offers a
// feature (a phone that sent none offers nothing). Read only; main queue only.
class PeerManifests {
public:
    virtual ~PeerManifests() = default;

    virtual bool offers(const std::string& fingerprint, AppCompatibility::Feature feature) const = 0;
};

}  // namespace tandril
