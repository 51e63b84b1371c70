// A phone this computer already trusts: written into the app's own trust store in the current
// HOME, as an approved pairing would leave it, so a test's phone links without pairing first.
#pragma once

#include <string>

#include "support/link/DeviceIdentity.h"
#include "trusted-store/ProtectedConnectionStore.h"
#include "trusted-store/TrustedConnectionPeer.h"

namespace tandril::test {

inline void trustPhone(const DeviceIdentity& phone, const std::string& name = "Pixel 8") {
    TrustedConnectionPeer peer;
    peer.fingerprint = phone.fingerprint();
    peer.displayName = name;
    peer.modes = {1};
    (void)ProtectedConnectionStore().approve(peer);
}

inline DeviceIdentity trustedPhone(const std::string& name = "Pixel 8") {
    DeviceIdentity phone;
    trustPhone(phone, name);
    return phone;
}

}  // namespace tandril::test
