#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "app/facts/LocalRouteFacts.h"
#include "app/sleep-wake/LocalRouteSleep.h"
#include "app/local-link/LocalRouteState.h"
#include "reachability/BaseLinkWatch.h"

namespace tandril {

class ChannelDirectory;
class ChannelIntake;
class ControlRuntime;
class DeviceDirectory;
class ControlServer;
class LocalPairingController;
class ProtectedConnectionStore;
class Queue;

// The local route: the pairing controller over the Mac's trust store, the local control server
// with its allowed and refused peers, its advertisement and republishing it for the base link,
// and shutting it all down with the connections of its epoch. Main queue only; what it hands the
// server and the pairing controller holds it weakly. It is the `LocalRouteSleep` this computer's
// sleep asks and the `LocalRouteFacts` the other areas read.
class LocalRoute : public LocalRouteSleep, public LocalRouteFacts, public std::enable_shared_from_this<LocalRoute> {
public:
    static constexpr const char* localPairingFailure = LocalRouteState::localPairingFailure;
    static constexpr const char* localNetworkFailure = LocalRouteState::localNetworkFailure;

    // What the area asks of the rest of the app.
    struct Services {
        Queue& main;
        ControlRuntime& control;
        ChannelDirectory& channels;
        // Where the route's server hands its channels: wiring a new server for its epoch, ending
        // every connection of an old epoch.
        ChannelIntake& intake;
        DeviceDirectory& devices;
        // Opens the trust store; throws when it cannot be read. Unset: the default store.
        std::function<std::shared_ptr<ProtectedConnectionStore>()> openLocalStore = {};
        std::uint16_t preferredPort = 0;
        // Whether the route must stay down (quitting or asleep).
        std::function<bool()> held = {};
        // A device's settings move to its new pairing, whole or not at all (the answer says whether
        // they were stored); a replaced pairing is told goodbye.
        std::function<bool(const std::string& from, const std::string& to)> moveDeviceSettings = {};
        std::function<void(const std::string& fingerprint)> goodbye = {};
        // The allowed peers changed (the rows are reconciled through the device directory after a
        // start and a presentation change).
        std::function<void(const std::set<std::string>& allowed)> peersChanged = {};
    };

    explicit LocalRoute(Services services);
    LocalRoute(const LocalRoute&) = delete;
    LocalRoute& operator=(const LocalRoute&) = delete;

    const LocalRouteState& state() const { return state_; }
    LocalRouteState& state() { return state_; }
    // ---- LocalRouteFacts: the pairing controller and the route's epoch ----
    std::shared_ptr<LocalPairingController> pairing() const override { return state_.pairing.get(); }
    Uuid epoch() const override { return state_.epoch; }

    // Opens the trust store, starts the server (the preferred port, else any) and advertises it.
    void startLocalConnections() override;
    void shutdownLocal() override;
    // Republishes the advertisement when the base link's rule asks for it.
    void refreshBaseLink(BaseLinkTrigger trigger);
    void refreshBaseLinkAfterScreenWake() override { refreshBaseLink(BaseLinkTrigger::displayWake); }
    static void replaceRefusals(ControlServer& server, const LocalPairingController& pairing);

private:
    void installPairingCallbacks(const std::shared_ptr<LocalPairingController>& pairing, ControlServer& server);

    Services services_;
    LocalRouteState state_;
};

}  // namespace tandril
