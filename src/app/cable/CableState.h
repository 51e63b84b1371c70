#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/usb/CableBaseLinkPolicy.h"
#include "app/usb/CableTransportController.h"
#include "app/usb/USBDeviceStatus.h"
#include "app/usb/USBRequestListenerPool.h"
#include "control-link/ControlChannel.h"
#include "control-link/ControlServer.h"
#include "control-link/USBControlRouteBinding.h"
#include "control-link/USBFilesControlAdmission.h"
#include "platform/crypto/Uuid.h"
#include "platform/dispatch/Queue.h"
#include "platform/observable/Published.h"
#include "platform/observable/Signal.h"
#include "trusted-store/DeviceRouteGrouping.h"

namespace tandril {

class CameraLaneHandle;

// What the cable area publishes and keeps: discovery, the cabled devices and their statuses,
// selection, the new-cable hold, cable-gone waits, the secure control routes and the base links.
struct CableState {
    using ChannelPtr = std::shared_ptr<ControlChannel>;
    std::shared_ptr<CableTransportController> discovery;
    std::shared_ptr<USBRequestListenerPool> listeners;
    Published<std::optional<int>> candidateCount;
    Published<std::vector<USBDeviceCandidate>> devices;
    std::vector<USBDeviceCandidate> previousDevices;  // the list before the last assignment
    Published<std::map<std::string, double>> holdUntil;  // device id -> end (seconds since 1970)
    Published<std::optional<std::string>> selectedID;
    Published<std::map<std::string, USBDeviceStatus>> states;
    Published<std::string> discoveryMessage{"Connect Android devices with data-capable USB cables."};
    struct GoneWait {
        Uuid token;
        std::vector<std::function<void()>> waiters;
    };
    std::map<std::string, GoneWait> goneWaits;
    std::set<std::string> baseDeclined;
    std::map<std::uint64_t, Deadline> timers;
    std::uint64_t nextTimer = 0;
    Connection devicesObserver;
    std::string executable = CableTransportController::defaultExecutable();
    CableTransportController::Environment environment;
    // The secure control route of a cabled device while its mode session runs, by device id.
    struct USBControlRuntime {
        std::string generation;  // the session's reservation token
        std::shared_ptr<ControlServer> server;
        std::shared_ptr<USBControlRouteBinding> binding;
        std::shared_ptr<USBFilesControlAdmission> admission;
        ChannelPtr channel;  // once the phone connected over the route
    };
    std::map<std::string, USBControlRuntime> controls;
    // Cabled devices whose control handshake ended without a paired phone.
    std::set<std::string> controlUnpaired;
    // The running base links, by device id.
    struct CableBaseRuntime {
        Uuid generation;
        std::shared_ptr<ControlServer> server;
        bool pairing = false;  // the run carries the pairing invitation
        std::shared_ptr<CameraLaneHandle> cameraLane;  // the run's camera lane, when it has one
    };
    std::map<std::string, CableBaseRuntime> bases;
    // The decline note of each cable's base link, as the device menu shows it.
    Published<std::map<std::string, CableBaseLinkPolicy::Decline>> linkNotes;
    // The open pairing invitation when the cable can carry it, and the cables it went to.
    std::optional<std::string> pairingInvitation;
    std::set<std::string> pairingOffered;
    std::set<std::string> lastAllowed;
    Connection pairingObserver, peersObserver, invitationObserver;
    // A cable's control route or base link took, lost or changed its channel.
    Signal<const std::string&> controlsChanged;
    // What each phone last reported of its USB host, by fingerprint (`CableHostReports`); a report
    // goes with the phone's connection.
    Published<std::map<std::string, DeviceRouteGrouping::USBHostReport>> usbHostReports;
};

}  // namespace tandril
