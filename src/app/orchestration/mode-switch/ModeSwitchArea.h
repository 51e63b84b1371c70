#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/orchestration/SessionRoutes.h"
#include "app/orchestration/mode-pause/ModePauses.h"
#include "app/facts/ModeOperations.h"
#include "app/orchestration/mode-switch/ModeSwitchState.h"
#include "app/sessions/BridgeMode.h"
#include "app/sessions/DeviceSessionOwner.h"
#include "app/sessions/ModeSession.h"
#include "app/sessions/ModeSwitcher.h"
#include "app/sessions/ModeSwitcherDelegate.h"
#include "app/sessions/SessionOutcome.h"
#include "app/usb/USBDeviceStatus.h"
#include "platform/dispatch/Queue.h"
#include "session-causes/SessionCause.h"

namespace tandril {

class CableActions;
class CableFacts;
class CableRoutes;
class DeviceRows;
class DisplayEditors;
class HostState;
class NetworkFlowSound;
class NetworkStarts;
class ResumeAttempts;
class SessionLedger;
class SessionReservations;

// The mode switch: what the menu and the phone ask of a device's modes, and the one switcher that
// moves a device from the mode it runs to the one asked for. A start, a switch, a pause or a stop
// passes the External Display safety gate, then the switcher, which stops what runs on the device
// (on any of its routes) and starts the new mode once it ended. A refused start is answered, ends a
// resume attempt, is kept as the route's outcome and shown when nobody else told the person. It
// answers the session routes and the mode operations the other areas are given. A route is a
// device's identity fingerprint (Wi-Fi) or "usb:" and the cable's id. Main queue only.
class ModeSwitchArea final : public SessionRoutes, public ModeOperations, public ModeSwitchState {
public:
    using Reply = ModeOperations::Reply;  // empty: nobody to answer

    // What the area asks of the rest of the app.
    struct Services {
        Queue& main;
        // The reservations of the device sessions, and the notice that their outcomes changed.
        DeviceSessionOwner& owner;
        // A route's modes paused on the desktop, and whether two routes lead to the same device.
        ModePauses& pauses;
        // The session running on a route and the keys of one table (cable ids or Wi-Fi routes, in
        // the table's order); a cable phone's shown name.
        SessionLedger& sessions;
        CableFacts& cables;
        // This computer's and its screens' sleep; the notice that the reservations changed;
        // whether the device of a route is in a resume attempt, and the end of a mode for a cause
        // as resume takes it; the device menu's rows (a Wi-Fi route's mode and shown name, a line
        // on it, the row left stopped).
        HostState& host;
        SessionReservations& reservations;
        ResumeAttempts& resume;
        DeviceRows& rows;
        // The cables: a cable's status changed in place, choosing and starting a mode on a cable,
        // what a cable's stop ends beside its session, the cable a Wi-Fi route's current link runs
        // over; the cable listeners brought up to date.
        CableRoutes& cableRoutes;
        CableActions& cableActions;
        // Choosing and starting a mode on a Wi-Fi route past the safety gate, and whether its start
        // waits for its link probe.
        NetworkStarts& network;
        // An External Display mode being edited on a route, given up.
        DisplayEditors& displays;
        // Duzu's sound over Wi-Fi stopped on a route, and a route's sound notice cleared.
        NetworkFlowSound& sound;
        // Whether a Wi-Fi route's control link still answers (the answer on a later turn).
        std::function<void(const std::string& route, std::function<void(bool)> completion)> probe =
            [](const std::string&, std::function<void(bool)> completion) { completion(false); };
        // The notice that a cable's mode went on over Wi-Fi, by the Wi-Fi route.
        std::function<void(const std::string& route, const std::string& sentence)> continuedNotice = {};
        // Whether the alert panel shows; a session outcome shown as a notification.
        std::function<bool()> panelVisible = [] { return false; };
        std::function<void(const std::string& device, const std::string& phone, const std::string& title,
                           const std::string& body)>
            showOutcome = {};
        std::function<void(const std::string& category, const std::string& message)> record = {};
    };

    explicit ModeSwitchArea(Services services);
    ModeSwitchArea(const ModeSwitchArea&) = delete;
    ModeSwitchArea& operator=(const ModeSwitchArea&) = delete;

    // The switcher, which the session starts and ends still reach.
    const std::shared_ptr<ModeSwitcher>& switcher() const { return switcher_; }

    // ---- ModeSwitchState: the switcher's state ----
    bool otherRouteOwns(const std::string& route) const override;
    bool pending(const std::string& route) const override;
    bool available(const std::string& route) const override;
    bool cableLost(const std::string& route, int mode, SessionCause cause, bool requestedStop,
                   const std::optional<std::string>& wifi, std::function<void(SessionCause)> release) override;

    // ---- The menu's mode operations (ModeOperations) ----
    bool select(const std::string& route, BridgeMode mode) override;
    bool selectUSB(const std::string& id, BridgeMode mode) override;
    void enable(const std::string& route, bool androidRequested, const Reply& reply) override;
    void enableUSB(const std::string& id, bool fromAndroid, const Reply& reply) override;
    // Switches the device of `route` to `mode` (on the cable its link rides, if any), unpausing it.
    void activate(const std::string& route, BridgeMode mode, const std::string& source, const Reply& reply) override;
    void unpause(const std::string& route, const std::string& source) override;
    // Pauses the device's modes on every route: pending switches dropped, sessions stopped.
    void pause(const std::string& route, const std::string& source);
    void disable(const std::string& route, SessionCause cause) override;
    void disableUSB(const std::string& id, SessionCause cause);
    // Whether a switch is pending on the route or its session was asked to stop.
    bool transitionPending(const std::string& route) const;

    // ---- Refusals and outcomes ----
    void refuseStart(const std::string& route, BridgeMode mode, SessionCause cause, const Reply& reply) override;
    // Shows a problem outcome, unless the panel shows, the phone was answered or the computer sleeps.
    void present(const SessionOutcome& outcome, bool androidAnswered);
    // A busy device's answer to a start: nothing (reserved), already on, a switch, or a refusal.
    void answerBusyDevice(const DeviceSessionOwner::Answer& answer, const std::string& route, BridgeMode mode,
                          bool android, const Reply& reply, const Reply& refused) override;
    // A session of the route owned by `owner` exited; a switch waiting on it goes on.
    void exited(const std::string& route, const std::string& owner, bool requestedStop) override;
    static std::string outcomeName(const std::optional<SessionEnd>& end);

    // ---- SessionRoutes ----
    std::optional<BridgeMode> running(const std::string& route) const override;
    bool inFlight(const std::string& route) const override;
    void start(const std::string& route, BridgeMode mode, const std::string& source) override;
    void stop(const std::string& route, SessionCause cause) override;

private:
    // The area as its switcher's delegate: the switcher goes with the area.
    class Switching final : public ModeSwitcherDelegate {
    public:
        explicit Switching(ModeSwitchArea& area) : area_(area) {}
        std::optional<Owner> owner(const std::string& route) const override;
        std::vector<std::string> siblings(const std::string& route) const override;
        void stop(const std::string& route, int mode) override;
        void notStarted(const std::string& route, int mode) override;
        void waiting(const std::string& route, int mode) override;
        bool start(const std::string& route, int mode, bool android, Reply reply) override;
        bool available(const std::string& route) const override;
        void record(const std::string& line) override;
        std::string modeName(int mode) const override;
        void probe(const std::string& wifiRoute, std::function<void(bool)> completion) override;
        void continued(const std::string& cableRoute, const std::string& wifiRoute, int mode) override;

    private:
        ModeSwitchArea& area_;
    };

    std::optional<std::string> cableRoute(const std::string& route) const;
    std::string phoneName(const std::string& route) const;
    void showSwitching(const std::string& route, const std::string& text);
    void record(const std::string& category, const std::string& message) const;

    Services services_;
    Switching switching_{*this};
    std::shared_ptr<ModeSwitcher> switcher_ = ModeSwitcher::create(switching_);
};

}  // namespace tandril
