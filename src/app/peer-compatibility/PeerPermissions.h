#pragma once
#include <string>

#include "app/compatibility/AppCompatibility.h"

namespace tandril {

// What a feature's readiness and the device's check need of the phones' permissions, without
// seeing the permissions area: whether the phone allowed a permission, whether a permission the
// phone withholds blocks a feature, and whether the phone reports its permissions at all. Main
// queue only.
class PeerPermissions {
public:
    virtual ~PeerPermissions() = default;

    virtual bool allowed(const std::string& peerID, const std::string& permission) = 0;
    virtual bool blocks(AppCompatibility::Feature feature, const std::string& peerID) = 0;
    virtual bool capable(const std::string& peerID) const = 0;
};

}  // namespace tandril
