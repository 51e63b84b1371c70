#pragma once
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/sessions/BridgeMode.h"
#include "app/usb/CableCandidate.h"
#include "app/sessions/ModeIntents.h"
#include "platform/dispatch/Queue.h"
#include "platform/observable/Published.h"
#include "session-causes/SessionCause.h"

namespace tandril {

class CableRoutes;
class ChannelDirectory;
class DeviceDirectory;
class HostState;
class ModeOperations;
class ModePauses;
class SessionLedger;
class UserDefaults;

// Resume of a mode after a passing loss. A mode that ended for a reason that may pass stays as an
// intent of its device; a check, coalesced and run on the main queue after link, cable and wake
// events, starts it again on the device's route when its policy allows, gives up an attempt that
// has not started within `attemptBound` seconds, and moves a running Wi-Fi session onto a ready
// cable. The person may stop resuming from the menu or the phone. A device is its session device
// key; a route is a control route ("usb:<id>" for a cable). Main queue only.
class ModeResume {
public:
    static constexpr double attemptBound = 45;

    // What the area asks of the rest of the app.
    struct Services {
        Queue& main;
        // Where the intents are kept.
        UserDefaults& defaults;
        std::string intentsKey;
        // Quitting and sleep (this computer's state); the device of a route and whether a
        // reservation of the device is held (the session ledger); starting a mode on a route, as
        // asked from "resume" or "cable-first" (the mode operations).
        HostState& host;
        SessionLedger& sessions;
        ModeOperations& modes;
        // Whether a route's device is paused on the desktop.
        ModePauses& pauses;
        // The cables (listed, upgrading), the devices' current links (over Wi-Fi or a cable) and
        // the device menu's rows (a Wi-Fi route listed as available and not paused).
        CableRoutes& cables;
        ChannelDirectory& channels;
        DeviceDirectory& devices;
        std::function<double()> uptime = [] { return 0.0; };
        // Whether a mode switch of the device is pending.
        std::function<bool(const std::string& device)> switching = [](const std::string&) { return false; };
        // Whether a media session may start on a cable now.
        std::function<bool(const std::string& id)> mediaCanStart = [](const std::string&) { return false; };
        // Whether the device's External Display may replace an ended one on the cable.
        std::function<bool(const std::string& device)> displayMovable = [](const std::string&) { return false; };
        // Tells the device's resume-capable links that resume was stopped.
        std::function<void(const std::string& device)> tellStopped = {};
        std::function<void(const std::string& category, const std::string& message)> record = {};
    };

    // What the menu shows of a mode waiting to resume.
    struct Line {
        std::string device;
        std::string line;
        std::optional<std::string> cause;
        bool working = false;
    };

    explicit ModeResume(Services services);
    ModeResume(const ModeResume&) = delete;
    ModeResume& operator=(const ModeResume&) = delete;

    // Each device's mode intent, which the rest of the orchestration and the device menu read too
    // (loaded at start-up, edited by a cable feature upgrade).
    const Published<ModeIntents>& intents() const { return intents_; }
    Published<ModeIntents>& intents() { return intents_; }
    // Replaces the intents and keeps them when what is kept of them changed.
    void setIntents(ModeIntents intents);
    // Runs the resume check `after` seconds from now, replacing one already waiting; `wake` says a
    // wake is among its reasons.
    void check(bool wake = false, double after = ModeResumePolicy::coalesce);
    // A session of `mode` on `route` ended for `cause`; true when it waits to resume by itself.
    // A session a helper refused (`refused`) is never resumed: its intent is forgotten.
    bool ended(const std::string& route, int mode, SessionCause cause, bool refused = false);
    // A resumed (or first) session of `mode` ran on `route`.
    void ran(const std::string& route, int mode);
    // An attempt for the device began now (outside the check: a cable session restarting).
    void attemptStarted(const std::string& device);
    // The route the device's mode would resume on now.
    std::optional<std::string> route(const std::string& device) const;
    // The first of `routes` whose device waits to resume, as the menu words it for `phone`.
    std::optional<Line> status(const std::vector<std::string>& routes, const std::string& phone) const;
    // The person stopped resuming the device's mode; `tellPhone` tells the phone too.
    void stop(const std::string& device, const std::string& source, bool tellPhone = true);

private:
    void consider(bool woke);
    std::optional<std::string> readyCable(const std::string& device) const;
    bool cableUpgrading(const std::string& device) const;
    // The device's first Wi-Fi route listed as available and not paused, and whether any Wi-Fi
    // link of the device is up.
    std::optional<std::string> wifiRoute(const std::string& device) const;
    bool linkUp(const std::string& device) const;
    void moveRunningSessionsToCable();
    void record(const std::string& category, const std::string& message) const;

    Services services_;
    Published<ModeIntents> intents_;
    std::optional<Deadline> check_;
    bool wakePending_ = false;
    std::map<std::string, double> attemptAt_;  // device -> uptime
    std::set<std::string> routesUp_;
};

}  // namespace tandril
