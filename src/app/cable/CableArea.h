#pragma once
#include <functional>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cable/CablePhones.h"
#include "app/cable/CableRouteOwners.h"
#include "app/cable/CableState.h"
#include "app/facts/CableActions.h"
#include "app/facts/CableFacts.h"
#include "app/facts/CableRoutes.h"
#include "app/facts/HostState.h"
#include "app/link/ChannelDirectory.h"
#include "app/orchestration/SessionLedger.h"
#include <nlohmann/json.hpp>

#include "app/sessions/BridgeMode.h"
#include "app/usb/CableBaseLinkPolicy.h"
#include "app/usb/CableTransportController.h"
#include "app/usb/USBDeviceStatus.h"
#include "app/usb/USBRequestListener.h"
#include "platform/common/Bytes.h"
#include "platform/crypto/Uuid.h"
#include "trusted-store/TrustedConnectionPeer.h"

namespace tandril {

class ControlRuntime;
class ControlServer;
class LocalPairingController;
class Queue;
class UserDefaults;

// The cable: the cabled devices the cable tool discovers and their statuses, which one is
// selected, the hold on a newly attached cable while its phone may still prove itself, waits for
// a cable to go, and discovery across sleep and wake; and the base link's rules: which run a cable
// gets (an idle listen run, a base link, a base link carrying the pairing invitation), the
// declines and notes a run leaves, and the pairing invitation the cable can carry; and the secure
// control route of a cable session with the channel it admits and what that channel carries.
// Main queue only; what it hands out holds it weakly. The servers' callbacks hop to the main queue
// first.
class CableArea : public std::enable_shared_from_this<CableArea> {
public:
    using ChannelPtr = CableState::ChannelPtr;
    // What the area asks of the rest of the app.
    struct Needs {
        Queue& main;
        UserDefaults& defaults;  // where the selected cable persists
        std::function<double()> wallNow;  // seconds since 1970
        // Quitting and sleep hold discovery back; the base link wants this computer awake.
        const HostState& host;
        // Whether a cable mode session runs on a device, whether any does.
        const SessionLedger& sessions;
        // A cable's proven owner, its session stopping, whether a media session may start on it.
        const CableFacts& cables;
        // A cabled device's status as the session side sees it, changed; the cable the files use.
        CableRoutes& routes;
        // The base link's listener runs follow the devices.
        CableActions& actions;
        // Whether a phone is linked over Wi-Fi.
        const ChannelDirectory& channels;
        // The pairing controller, the allowed phones and their records, their apps, model codes.
        const CablePhones& phones;
        // Who takes what a cable session's control route brings.
        CableRouteOwners& owners;

        // What else keeps discovery back: the cable's files route busy, a phone camera over the
        // cable (on a run of its own or on a lane: discovery, its sentences and the listen runs
        // wait for it to end).
        std::function<bool()> filesBusy = {};
        std::function<bool()> cableCameraExists = {};
        // Whether the phone camera holds the device's cable on a run of its own.
        std::function<bool(const std::string& id)> cameraHolds = {};
        // The routes hear that the cables changed.
        std::function<void()> cablesChanged = {};
        // This computer awake with its local route up.
        std::function<bool()> macAwake = {};
        // The control runtime a control route's loopback servers run on, and the reservation token
        // of the cable's running session.
        ControlRuntime* control = nullptr;
        std::function<std::optional<std::string>(const std::string& id)> sessionToken = {};
    };

    static std::shared_ptr<CableArea> create(Needs needs);
    explicit CableArea(Needs needs);
    CableArea(const CableArea&) = delete;
    CableArea& operator=(const CableArea&) = delete;

    const CableState& state() const { return state_; }
    CableState& state() { return state_; }

    // Watches the device list for the new-cable hold and the cable-gone waits.
    void install();
    // The cable tool discovery runs (a test gives its own); takes effect at the next startDiscovery().
    void useTransport(std::string executable, CableTransportController::Environment environment);
    // Starts discovery, unless the app quits, the computer sleeps, the cable files route is busy or a
    // phone camera session over the cable exists.
    void startDiscovery();
    void shutdownDiscovery();
    // The computer (or only its displays) went to sleep or woke.
    void sleep(bool displayOnly);
    void wake(bool displayOnly);

    // The cable tool's reports.
    void candidatesChanged(std::optional<int> count);
    void devicesChanged(const std::vector<USBDeviceCandidate>& devices);
    void statusText(const std::string& text);

    // Selection: the user's pick (remembered), and the mode a device may take now.
    void select(const std::string& id);
    void selectAdmitted(const std::string& id, BridgeMode mode);
    // Whether the phone camera over the cable holds the device.
    bool cameraHolds(const std::string& id) const;

    // New cables whose phone may still prove itself.
    void releaseHold(const std::string& id);
    std::vector<std::string> pendingIDs() const;

    // Runs `then` once the device's cable is gone: at once when it is not present, when the
    // device list loses it, or after the presence wait at the latest.
    void awaitGone(const std::string& id, std::function<void()> then);
    void resolveGone(const std::string& id);

    // The base link's rules for one cabled device.
    CableBaseLinkPolicy::Facts baseFacts(const USBDeviceCandidate& device) const;
    bool baseWanted(const USBDeviceCandidate& device) const;
    USBRequestListener::Kind kind(const USBDeviceCandidate& device) const;
    // Whether the device gets an idle listen run for Android's session requests.
    bool listenerWanted(const USBDeviceCandidate& device) const;
    const USBDeviceCandidate* device(const std::string& id) const;
    // A base-link run ended (with how long it ran and whether the phone declined), or the phone
    // reported itself ready.
    void baseExited(const std::string& id, const USBRequestListener& listener);
    void baseReady(const std::string& id);
    // Something that may change a declined cable's answer: a cable (its id), a phone (its
    // fingerprint, standing for the cables it owns), or anything (neither).
    void baseEvent(const std::optional<std::string>& usbID, const std::optional<std::string>& peer);
    // The decline note of a cable's base link, as the device menu shows it; only declines with a
    // sentence are kept. The first note among several cables, in ascending id.
    void linkNote(const std::string& id, std::optional<CableBaseLinkPolicy::Decline> reason);
    std::optional<CableBaseLinkPolicy::Decline> linkNote(const std::set<std::string>& usbIDs) const;
    bool linkOff(const std::string& id) const;
    // The open pairing invitation changed; one the cable tool cannot carry is never offered.
    void invitationChanged(const std::optional<std::string>& payload);
    // What the cable tool accepts as a pairing invitation.
    static bool carriable(const std::string& invitation);

    // The secure control route of a cable session (loopback server bound to one device and one
    // session; `generation` is the session's reservation token). None when the phone cannot be
    // trusted or the server does not start; the device's files line says why.
    std::optional<USBMuxControlRoute> prepareControl(const std::string& id, const std::string& generation, bool full);
    void stopControl(const std::string& id);
    // The allowed phones changed: every route and base link trusts only them.
    void updateTrustedPeers(const std::set<std::string>& allowed);
    // The phone's authenticated control channel over the route; none before it connected.
    ChannelPtr controlChannel(const std::string& id) const;
    bool controlAdmissible(const ChannelPtr& channel, const std::string& id, const std::string& generation) const;
    bool currentControlChannel(const ChannelPtr& channel, const std::string& id, const std::string& generation) const;
    // The route's server callbacks, on the main queue.
    void controlConnected(const ChannelPtr& channel, const std::string& id, const std::string& generation);
    void receiveControl(const ChannelPtr& channel, const nlohmann::json& value, const std::string& id,
                        const std::string& generation);
    void receiveControlNotification(const ChannelPtr& channel, const Bytes& data, const std::string& id,
                                    const std::string& generation);
    void controlDisconnected(const ChannelPtr& channel, const std::string& id, const std::string& generation);
    void controlHandshakeFailed(const std::string& id, const std::string& generation);

    // Whether the phone last reported being on a USB host.
    bool onUSBHost(const std::string& fingerprint) const;

private:
    // Whether a cable mode session runs on the device.
    bool sessionRunning(const std::string& id) const;
    void devicesAssigned(const std::vector<USBDeviceCandidate>& previous);
    void holdNewCables(const std::vector<USBDeviceCandidate>& previous);
    void later(double delay, std::function<void(CableArea&)> work);
    void setFilesLine(const std::string& id, std::optional<bool> supported, const std::string& text);
    std::shared_ptr<LocalPairingController> pairing() const;
    bool sessionIs(const std::string& id, const std::string& generation) const;

    Needs needs_;
    CableState state_;
};

}  // namespace tandril
