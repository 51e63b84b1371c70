#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/common/Bytes.h"
#include "platform/crypto/Uuid.h"
#include "platform/dispatch/Queue.h"
#include "platform/observable/Published.h"

namespace tandril {

class AccountWorkers;
class ControlServer;
class GoogleAccount;
class NearbyAdvertisement;

// What the account route keeps: the account client (made at start from a usable configuration),
// the route's control server while a signed-in user is active; the epoch tells deliveries apart.
struct AccountRouteState {
    // The device menu's account lines: the account name, the status sentence, busy while signing in
    // or out, whether the account client exists (set at start), the remote access switch and its
    // sentence.
    Published<std::optional<std::string>> accountName;
    Published<std::string> message{"USB works without an account or internet connection."};
    Published<bool> busy{false};
    bool configured = false;
    Published<bool> remoteEnabled{false};
    Published<std::string> remoteMessage{"Remote access from another network is not available in this release."};
    Uuid epoch = Uuid::random();
    std::unique_ptr<ControlServer> server;
    std::map<std::string, std::string> deviceNames;
    // The account client and what its activation keeps.
    std::shared_ptr<GoogleAccount> client;
    std::optional<std::uint16_t> controlPort;
    std::unique_ptr<NearbyAdvertisement> advertisement;
    std::optional<std::string> ownFingerprint;
    std::optional<Bytes> ownPublicKey;
    std::string ownName;
    bool registryLoaded = false;
    std::uint64_t refreshLoop = 0;  // the running registry refresh loop; 0 when none
    std::uint64_t nextRefreshLoop = 0;
    Deadline refreshWait;
    Uuid restoreGeneration = Uuid::random();
    bool restoreRunning = false;
    Deadline restoreWait;
    std::shared_ptr<std::atomic<bool>> closing = std::make_shared<std::atomic<bool>>(false);
    // Last, so its threads are joined while everything above still exists.
    std::shared_ptr<AccountWorkers> workers;

    AccountRouteState();
    ~AccountRouteState();
    AccountRouteState(const AccountRouteState&) = delete;
    AccountRouteState& operator=(const AccountRouteState&) = delete;
};

}  // namespace tandril
