#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/display/DisplayMode.h"
#include "app/sessions/BridgeMode.h"
#include "app/sessions/DeviceSession.h"
#include "app/sessions/DeviceSessionOwner.h"
#include "app/sessions/ModeSession.h"
#include "app/orchestration/mode-switch/NetworkStarts.h"
#include "app/sessions/SessionTable.h"
#include "platform/dispatch/Queue.h"
#include "platform/observable/Published.h"
#include "session-causes/SessionCause.h"

namespace tandril {

class ChannelDirectory;
class ControlChannel;
class DeviceRows;
class LinkProofs;
class NetworkFlowSound;
class PeerFeatures;
class ScreenAccess;
class SessionLedger;
class DisplayEditors;
class HostState;
class ModeOperations;
class ModePauses;
class SessionReservations;
class UserDefaults;

// The starts of a mode session over Wi-Fi: the menu's choice of a mode, the start entry that
// proves the device's link first, the admitted start (sleep, pause, the pointer's owner, the
// device's reservation, the launched session with its features) with the session's state and exit,
// and Remote Mac asked for by the phone with its switch. It answers the Wi-Fi starts the mode
// switch asks for (`NetworkStarts`). A route is a Wi-Fi control route (the
// device's key fingerprint). Main queue only.
class SessionStarts : public NetworkStarts, public std::enable_shared_from_this<SessionStarts> {
public:
    using ChannelPtr = std::shared_ptr<ControlChannel>;
    using Reply = std::function<void(SessionCause)>;
    using Reservation = DeviceSessionOwner::Reservation;

    // What the device row shows of a route.
    struct Row {
        std::string name;
        BridgeMode mode = BridgeMode::flow;
        bool available = false;
    };
    // One change of a route's row; what is unset stays as it is.
    struct RowChange {
        std::optional<BridgeMode> mode;
        std::optional<bool> enabled;
        std::optional<bool> connected;
        // The line no longer waits on the phone, for any cause.
        bool stopWaiting = false;
        // The session's own state text, put on the line as the waiting line words it.
        std::optional<std::string> sessionText;
        std::optional<std::string> message;
    };

    // What the area asks of the rest of the app.
    struct Services {
        Queue& main;
        UserDefaults& defaults;
        // The one owner of every device's session, and the Wi-Fi sessions running under it.
        DeviceSessionOwner& owner;
        SessionTable<std::shared_ptr<ModeSession>>& sessions;
        // Whether Remote Mac may be asked for (the device menu and the account route read it too).
        Published<bool>& remoteEnabled;
        // This computer's sleep and its screens'; the device's current control channel; the mode
        // switch's answers (a refused start, a device already busy, the end of a mode change, a
        // mode turned off); External Display's editor of the route (its chosen selection, a
        // failure it shows, a session's end, the start again, the session's display reports).
        HostState& host;
        ChannelDirectory& channels;
        ModeOperations& modes;
        DisplayEditors& displays;
        // Whether the route's device is paused on the desktop.
        ModePauses& pauses;
        // The reservations changed, a reservation's waiting answer, the watch of a start to its
        // bound.
        SessionReservations& reservations;
        // Whether a Remote Mac session runs, and whether anything else owns this computer's
        // pointer (the running sessions' modes); the route's row; what is known of the device's
        // link (a fresh proof, a proof just made, a probe that found it dead, whether its phone
        // reads session outcomes); whether the peer offers a feature; whether this computer
        // allows screen capture and control of its input.
        SessionLedger& ledger;
        DeviceRows& rows;
        LinkProofs& links;
        PeerFeatures& features;
        ScreenAccess& access;
        // Duzu's sound over Wi-Fi: started once a Duzu session connected on its channel, stopped
        // and its notice cleared when the route's session went.
        NetworkFlowSound& sound;
        std::function<double()> uptime = [] { return 0.0; };
        // Whether this computer's screen is locked (or its lock cannot be known).
        std::function<bool()> screenLocked = [] { return false; };
        // Why the desktop cannot be shown on the device at all; none where it can.
        std::function<std::optional<std::string>()> remoteMissing = [] { return std::optional<std::string>(); };
        // A change to the route's row.
        std::function<void(const std::string& route, const RowChange& change)> change = {};
        // Makes the session of a launch request over its channel.
        std::function<std::shared_ptr<ModeSession>(const ModeSessionLauncher::Request& request,
                                                   const SessionChannel& channel)>
            make = {};
        // A reservation's release with the session's end, unless the route's session runs under
        // another one by now.
        std::function<void(const std::string& route, const std::string& token, const SessionEnd& end)> release = {};
        // A route's session went, after its sound: the rest of its notices go.
        std::function<void(const std::string& route)> sessionGone = {};
        // Tells the routes that this computer's remote route changed.
        std::function<void()> publishRemoteRoute = [] {};
        std::function<void(const std::string& category, const std::string& message)> record = {};
    };

    explicit SessionStarts(Services services);
    SessionStarts(const SessionStarts&) = delete;
    SessionStarts& operator=(const SessionStarts&) = delete;

    // What a session sends on: the channel while it lives, stopped once it is gone or stopped.
    static SessionChannel sessionChannel(const ChannelPtr& channel);

    // The person chose `mode` for the route (kept for the device); no change while a session runs.
    void selectAdmitted(const std::string& route, BridgeMode mode) override;
    // Starts the route's chosen mode, proving first a link that has not answered lately (not when
    // the phone asked: its request just came over the link).
    void probeThenEnable(const std::string& route, bool androidRequested, const Reply& reply) override;
    void enableAdmitted(const std::string& route, bool androidRequested, const Reply& reply);
    // Whether the route's start waits for its link probe: started, not refused yet.
    bool probing(const std::string& route) const override { return probing_.contains(route); }
    // Starts `mode` on the route over `channel`, under `reservation` when one is held for it;
    // `requestId` is the phone's request, answered on the channel when refused.
    void startSession(const std::string& route, BridgeMode mode, const ChannelPtr& channel,
                      const std::optional<std::string>& requestId, const std::optional<Reservation>& reservation,
                      bool explicitRoute, const Reply& reply);
    // The phone asks for Remote Mac over `channel`.
    void startRemote(const ChannelPtr& channel, const std::optional<std::string>& requestId);
    // Turns Remote Mac's switch; off stops every Remote Mac session.
    void setRemoteEnabled(bool enabled);

private:
    void startAdmitted(const std::string& route, BridgeMode mode, const ChannelPtr& channel,
                       const std::optional<std::string>& requestId, const std::optional<Reservation>& reservation,
                       bool explicitRoute, const Reply& reply);
    void stateChanged(const std::string& route, const std::shared_ptr<ModeSession>& session,
                      const ChannelPtr& channel, const std::string& text, bool connected);
    void exited(const std::string& route, const std::shared_ptr<ModeSession>& session,
                const Reservation& reservation);
    void refuse(const std::string& route, BridgeMode mode, SessionCause cause, const Reply& reply);
    void change(const std::string& route, const RowChange& change);
    std::optional<Row> rowOf(const std::string& route) const;
    bool remoteActive() const;
    // Whether a Duzu or Remote Mac session owns this computer's pointer.
    bool pointerOwned() const;
    void record(const std::string& category, const std::string& message) const;

    Services services_;
    std::set<std::string> probing_;
};

}  // namespace tandril
