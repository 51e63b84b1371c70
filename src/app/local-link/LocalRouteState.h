#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "control-link/ControlServer.h"
#include "pairing/RefusedDeviceNotice.h"
#include "platform/crypto/Uuid.h"
#include "platform/observable/Published.h"
#include "reachability/BaseLinkWatch.h"
#include "reachability/NearbyAdvertisement.h"

namespace tandril {

class LocalPairingController;

// The local route: pairing controller, control server and its advertisement, the epoch of the
// server now in place, the peers it last allowed, the base link's watch and the refused devices'
// notice.
struct LocalRouteState {
    // What the device menu says when the route cannot start or be found.
    static constexpr const char* localPairingFailure =
        "Local pairing could not open protected device storage or start networking. Your saved identity has not "
        "been reset.";
    // What it says when the saved trust file is there but cannot be read, and where it is.
    static std::string trustFileUnreadable(const std::string& file) {
        return "Local pairing could not read the saved trust file " + file +
               ". It was left as it is; moving it aside starts afresh, and your devices pair again.";
    }
    // What it says when the trust folder is read-only: the person's to change, never widened.
    static std::string trustFolderReadOnly(const std::string& folder) {
        return "Local pairing could not write to " + folder + ", which is read-only. Your saved identity has not been reset.";
    }
    static constexpr const char* localNetworkFailure = "Nearby discovery is unavailable. Check that this computer\u2019s network discovery service (avahi-daemon) is running.";

    Published<std::shared_ptr<LocalPairingController>> pairing;
    Published<std::optional<std::string>> pairingError;
    std::unique_ptr<ControlServer> server;
    std::optional<std::uint16_t> port;
    std::unique_ptr<NearbyAdvertisement> advertisement;
    Uuid epoch = Uuid::random();
    std::set<std::string> lastAllowedPeers;
    std::shared_ptr<BaseLinkWatch> baseLink;
    // The devices the server refused lately, as the device menu tells of them.
    Published<RefusedDeviceNotice> refusedNotice;
};

}  // namespace tandril
