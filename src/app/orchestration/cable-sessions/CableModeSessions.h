#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/compatibility/AppCompatibility.h"
#include "app/compatibility/CableFlowFeatures.h"
#include "app/peer-compatibility/CableSessionFeatures.h"
#include "app/display/DisplayMode.h"
#include "app/display/DisplayModeEditor.h"
#include "app/sessions/BridgeMode.h"
#include "app/usb/CableCandidate.h"
#include "app/sessions/DeviceSession.h"
#include "app/sessions/DeviceSessionOwner.h"
#include "app/sessions/ModeSession.h"
#include "app/sessions/SessionRequestPolicy.h"
#include "app/sessions/SessionTable.h"
#include "app/usb/CableTransportController.h"
#include "app/usb/CableTransportRecords.h"
#include "app/usb/USBDeviceStatus.h"
#include "platform/dispatch/Queue.h"
#include "platform/observable/Published.h"
#include "session-causes/SessionCause.h"

namespace tandril {

class CableFacts;
class CableRoutes;
class ModeSwitchState;
class CableSessionLanes;
class CableModeCamera;
class ChannelDirectory;
class ControlChannel;
class DisplayEditors;
class HostState;
class ModeOperations;
class ModePauses;
class ScreenAccess;
class SessionLedger;
class SessionReservations;
class USBRequestListenerPool;
class UserDefaults;

// The mode sessions of the cabled devices. Android's session requests heard over a cable are
// admitted (stale and repeated taps dropped), answered over the phone's link when it reads typed
// outcomes, and switch the running mode, are refused with a cause or start the mode on the cable.
// A start frees the cable from its idle listener, passes its checks in order (sleep, pause, a
// session already there, the files or the camera holding the cable, Remote Mac), takes the
// reservation, opens the control, sound, camera and microphone lanes the cable's features allow,
// and runs a device session over its own cable transport. Its end waits for a pulled cable to go,
// names the cause, lets the switch continue a loss over Wi-Fi, restarts after a feature upgrade or
// for a new display mode, and hands the cable back to its listener. A cable is its USB id; its
// route is "usb:<id>". Main queue only.
class CableModeSessions : public std::enable_shared_from_this<CableModeSessions> {
public:
    using Reply = std::function<void(SessionCause)>;
    using Sessions = SessionTable<std::shared_ptr<ModeSession>>;

    // The Duzu features usable over one cable, and the device whose manifest speaks for them.
    using Features = CableSessionFeatures::Features;

    // What the area asks of the rest of the app.
    struct Services {
        Queue& main;
        UserDefaults& defaults;
        // The reservations, and the cable sessions by USB id; the rest of the orchestration reads both.
        DeviceSessionOwner& owner;
        Sessions& sessions;
        // By route: why Duzu's sound stays on the phone.
        Published<std::map<std::string, std::string>>& soundNotices;
        // The interfaces it takes: this computer's state (the computer or its screens sleep), the
        // session ledger (the device a route leads to, whether Remote Mac runs), the cable's facts
        // (a cable's shown name and proven owner), the channel directory (the routes with a Wi-Fi
        // control channel), the mode operations (the switch of the running mode and the menu's
        // operations, a refusal, a busy device's answer, the end of a mode change, a lifted pause)
        // and External Display's editors.
        HostState& host;
        SessionLedger& ledger;
        CableFacts& facts;
        ChannelDirectory& channels;
        ModeOperations& modes;
        DisplayEditors& displays;
        // Whether the route's device is paused on the desktop.
        ModePauses& pauses;
        // Reservations, their held answer, their start watch and their release.
        SessionReservations& reservations;
        // The camera: whether its own run holds the cable, whether its phone has a camera route on
        // the network, whether a mode's run on the cable would offer it a lane, making room for a
        // mode, a lane's end and the hand-back.
        CableModeCamera& camera;
        // The cable's control route and lanes for the session's run, and its own transport.
        CableSessionLanes& lanes;
        // The phone's features on the cable, those a session uses, Duzu's pointer watch and a
        // feature upgrade that ended with the session.
        CableSessionFeatures& features;
        // The switcher's state: another route owns the device, a switch pending or available, a
        // cable loss a switch takes on.
        ModeSwitchState& switches;
        // The cables: listed, their statuses (read, changed), the cable the camera's own run and
        // the files use now, the idle listeners, a pulled cable awaited, a declined base link
        // forgotten once the cable is handed back.
        CableRoutes& cables;
        // Whether this computer lets the app capture its screen.
        ScreenAccess& access;
        std::function<double()> wallNow = [] { return 0.0; };
        std::function<double()> uptime = [] { return 0.0; };

        // The phone's link that answers a request from the cable: the owner's, when it reads typed
        // outcomes; none, and the listen run that carried the request cannot answer.
        std::function<std::shared_ptr<ControlChannel>(const std::string& id)> answeringLink =
            [](const std::string&) { return nullptr; };

        std::function<void(const std::string& route)> probeLink = {};

        // A merge's stop of the reservation `token` is over.
        std::function<void(const std::string& token)> mergeStopEnded = {};
        std::function<void(const std::string& category, const std::string& message)> record = {};
    };

    explicit CableModeSessions(Services services);
    CableModeSessions(const CableModeSessions&) = delete;
    CableModeSessions& operator=(const CableModeSessions&) = delete;

    // The helpers a cable start runs; none given, a start fails as a helper launch would.
    void setPlatform(SessionPlatform platform);
    const std::optional<SessionPlatform>& platform() const;
    // A phone's request with its tap and send time (tenths of a second since 1970) heard on
    // `route` ("usb" or "link"): true when it is answered; a repeated tap or a stale request is
    // dropped with a log line.
    bool admitRequest(const std::optional<std::string>& tap, std::optional<int> sentTenths, const std::string& route);
    // Android asked over the cable `id` for `mode`.
    void receiveRequest(const std::string& id, AndroidSessionMode mode, const std::optional<std::string>& tap);
    // The selected mode of the cable starts once the cable is free, unless the computer sleeps,
    // the route is paused or a session is already there.
    void enable(const std::string& id, bool fromAndroid, const Reply& reply);
    // Ends the idle listener or base link holding the cable (every cable without an id), then runs `then`.
    void freeCable(const std::optional<std::string>& id, std::function<void()> then);

    // The Wi-Fi route found when a session's end was first seen; a finish that carries it has
    // already waited for the cable to go.
    struct CheckedPresence {
        std::optional<std::string> wifi;
    };
    // The steps behind those entries, which the model's own tests reach: a request past the
    // External Display safety gate, the start on a free cable, and the finish of the session that
    // ran under the reservation `token` (a stale or repeated finish changes nothing).
    void receiveAdmitted(const std::string& id, AndroidSessionMode mode, const Reply& reply);
    void start(const std::string& id, bool fromAndroid, const Reply& reply);
    void finish(const std::string& id, const std::string& token, const std::optional<CheckedPresence>& checked);

private:
    Reply reply(const std::string& id, const std::optional<std::string>& tap, AndroidSessionMode mode);
    void startAdmitted(const std::string& id, bool fromAndroid, const Reply& reply);
    void probeAhead(const std::string& key, BridgeMode mode, const std::optional<std::string>& wifi);
    std::optional<std::string> wifiRoute(const std::string& id) const;
    bool listed(const std::string& id) const;
    // This computer or its screens sleep.
    bool asleep() const;
    // A Remote Mac session runs on any route.
    bool remoteActive() const;
    void record(const std::string& category, const std::string& message) const;

    Services services_;
    std::optional<SessionPlatform> platform_;
};

}  // namespace tandril
