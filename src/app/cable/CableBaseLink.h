#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/facts/CableFacts.h"
#include "app/cable/CableState.h"
#include "app/cable/CableCameraLanes.h"
#include "app/link/ChannelDirectory.h"
#include "app/link/ChannelIntake.h"
#include "app/sessions/SessionRequestPolicy.h"
#include "app/usb/CableBaseLinkPolicy.h"
#include "app/usb/USBRequestListener.h"
#include "control-link/USBControlRouteBinding.h"
#include "platform/crypto/Uuid.h"

namespace tandril {

class CableArea;
class ControlRuntime;
class ControlServer;
class LocalPairingController;
class Queue;

// The phone's link over the cable: the base-link runs (a control server bound to one cable and one
// run, the lane token and the pairing invitation handed to the cable tool, the camera lane a run
// may carry, the channel the run brings and its end), the listener pool's closures, the session
// requests the listen runs hear, the cable proof, following the pairing controller's allowed
// phones and invitation, and a cable session's control route that also carries the phone's link.
// The rules it follows (which run a cable gets, declines, notes, the invitation the tool can carry,
// the control route itself) and what it keeps are the cable area's (`CableArea`, `CableState`).
// Main queue only; what it hands out holds it weakly; the servers' callbacks hop to the main queue
// first.
class CableBaseLink : public std::enable_shared_from_this<CableBaseLink> {
public:
    using ChannelPtr = CableState::ChannelPtr;
    // What it takes of the rest of the app: the cable's facts (a cable's proven owner, its name,
    // whether a mode session runs on it), the channel directory (whether a channel carries the
    // phone's link, the route the link holds, whether the phone is linked over Wi-Fi), where its
    // servers hand their channels (the epoch, wiring, the link taken, what such a channel brings)
    // and the phone camera's lanes; and the few effects that are its own.
    struct Services {
        Queue& main;
        // The control runtime the base links' loopback servers run on.
        ControlRuntime& control;
        CableFacts& cables;
        ChannelDirectory& channels;
        ChannelIntake& intake;
        CableCameraLanes& camera;
        // The pairing controller (its allowed phones, this computer's identity, the invitation).
        std::function<std::shared_ptr<LocalPairingController>()> pairing = {};
        // The cable proof: remembered against the allowed phones (true when it is new), the
        // remembered devices changed, an earlier pairing of the phone replaced.
        std::function<bool(const std::string& id, const std::string& fingerprint, const std::set<std::string>& allowed)>
            rememberProof = {};
        std::function<void()> provenChanged = {};
        std::function<void(const std::string& fingerprint)> replaceEarlier = {};
        // Android's session request heard on a listen run: admitted (stale or repeated taps are
        // not), then received.
        std::function<bool(const std::optional<std::string>& tap, std::optional<int> sentTenths)> admitRequest = {};
        std::function<void(const std::string& id, AndroidSessionMode mode, const std::optional<std::string>& tap)>
            receiveRequest = {};
        // The listener runs follow the devices again.
        std::function<void()> reconcileListeners = {};
    };

    static std::shared_ptr<CableBaseLink> create(Services services, std::shared_ptr<CableArea> area);
    CableBaseLink(Services services, std::shared_ptr<CableArea> area);
    CableBaseLink(const CableBaseLink&) = delete;
    CableBaseLink& operator=(const CableBaseLink&) = delete;

    // Makes the listener pool and gives it its closures: which cables get a run and of what kind,
    // the listen and base-link runs, their ends and readiness, the session requests they hear.
    void install();
    // The allowed phones, none without a pairing controller.
    std::set<std::string> allowedPeers() const;
    // A base-link run ended; a declined or short run lets a camera that waited for its lane take a
    // run of its own.
    void exited(const std::string& id, const std::shared_ptr<USBRequestListener>& listener);
    // The pairing controller came or went: follow its invitation and allowed phones, or, when it
    // went, end every cable control route.
    void pairingChanged(const std::shared_ptr<LocalPairingController>& pairing);
    // A cable session's control route that also carries the phone's link.
    void wireFullLink(ControlServer& server, const std::string& id, const std::string& generation);
    // The phone proved over a cable's control route that it owns the cable.
    void rememberProof(const std::string& id, const std::string& fingerprint);

private:
    std::shared_ptr<USBRequestListener> makeRun(const std::string& id);
    void runConnected(const ChannelPtr& channel, const std::string& id, const Uuid& generation, const Uuid& epoch);
    void runFinished(const std::string& id, const Uuid& generation);
    void requestArrived(const std::string& id, const USBSessionRequest& request);
    void fullLinkConnected(const ChannelPtr& channel, const std::string& id, const std::string& generation,
                           const Uuid& epoch);
    void peersChanged();
    // The route the phone's link holds now, if it has one.
    std::optional<CableBaseLinkPolicy::Route> linkRoute(const std::string& fingerprint) const;
    std::optional<std::string> owner(const std::string& id) const;
    void reconcile() const;

    Services services_;
    std::shared_ptr<CableArea> area_;
    CableState& state_;
};

}  // namespace tandril
