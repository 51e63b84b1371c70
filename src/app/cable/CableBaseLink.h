#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "app/cable/CableState.h"
#include "app/sessions/SessionRequestPolicy.h"
#include "app/usb/CableBaseLinkPolicy.h"
#include "app/usb/USBRequestListener.h"
#include "control-link/USBControlRouteBinding.h"
#include "platform/common/Bytes.h"
#include "platform/crypto/Uuid.h"

namespace tandril {

class CableArea;
class CameraLaneHandle;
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
    // What it asks of the rest of the app.
    struct Services {
        Queue& main;
        // The control runtime the base links' loopback servers run on.
        ControlRuntime& control;
        // The pairing controller (its allowed phones, this computer's identity, the invitation).
        std::function<std::shared_ptr<LocalPairingController>()> pairing = {};
        // The phone a cable is proven to belong to, if any; a cable's name as the person sees it.
        std::function<std::optional<std::string>(const std::string& id)> owner = {};
        std::function<std::string(const std::string& id)> displayName = {};
        // The local route's epoch, and whether an epoch is still the current one.
        std::function<Uuid()> epoch = {};
        std::function<bool(const Uuid& epoch)> current = {};
        // The channels: a server's callbacks wired for an epoch; a cable channel taken as the
        // phone's link; whether a channel carries the phone's link; what such a channel brings;
        // the route the phone's link holds now; whether the phone is linked over Wi-Fi.
        std::function<void(ControlServer& server, const Uuid& epoch)> wireServer = {};
        std::function<void(const ChannelPtr& channel, const std::string& id, const Uuid& epoch)> linkConnected = {};
        std::function<bool(const ChannelPtr& channel)> carriesLink = {};
        std::function<void(const ChannelPtr& channel, const nlohmann::json& value, const Uuid& epoch)> receive = {};
        std::function<void(const ChannelPtr& channel, const Bytes& data, const Uuid& epoch)> receiveNotification = {};
        std::function<void(const ChannelPtr& channel, const Uuid& epoch)> disconnected = {};
        std::function<std::optional<CableBaseLinkPolicy::Route>(const std::string& fingerprint)> linkRoute = {};
        std::function<bool(const std::string& fingerprint)> wifiLinked = {};
        // The cable proof: remembered against the allowed phones (true when it is new), the
        // remembered devices changed, an earlier pairing of the phone replaced.
        std::function<bool(const std::string& id, const std::string& fingerprint, const std::set<std::string>& allowed)>
            rememberProof = {};
        std::function<void()> provenChanged = {};
        std::function<void(const std::string& fingerprint)> replaceEarlier = {};
        // The phone camera: the camera revision a phone agreed, whether the virtual camera is
        // there, a lane opened on a run's route, a run's lane gone, whether a camera over the cable
        // exists, a waiting camera taking a run of its own.
        std::function<std::int64_t(const std::string& fingerprint)> cameraRevision = {};
        std::function<bool()> virtualCameraAvailable = {};
        std::function<std::shared_ptr<CameraLaneHandle>(const std::string& id, USBMuxControlRoute& route)>
            openCameraLane = {};
        std::function<void(const std::string& id, const std::shared_ptr<CameraLaneHandle>& lane)> cameraLaneEnded = {};
        std::function<bool()> cableCameraExists = {};
        std::function<void(const std::string& id)> startWaitingCamera = {};
        // Whether a cable mode session runs on the cable.
        std::function<bool(const std::string& id)> sessionRunning = {};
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
    std::optional<std::string> owner(const std::string& id) const;
    void reconcile() const;

    Services services_;
    std::shared_ptr<CableArea> area_;
    CableState& state_;
};

}  // namespace tandril
