#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/sessions/CompanionEnd.h"
#include "app/sessions/DeviceSession.h"
#include "app/orchestration/wifi-flow-sound/NetworkFlowSound.h"
#include "app/sessions/ModeSession.h"
#include "platform/dispatch/Queue.h"
#include "platform/observable/Published.h"

namespace tandril {

class SessionLedger;

// Duzu's sound over Wi-Fi. Once a Duzu session on a route is connected and its phone offers sound,
// a sound-only Mirror companion is started beside it, once per Duzu session. The companion's end
// either reopens it (when the end may pass and Duzu still runs), or leaves the route a notice
// saying why the sound stays on the phone. A stopped companion is kept for `retireAfter` seconds
// so that its late end is still told apart from a current one. A route is a Wi-Fi control route.
// Main queue only. It is the `NetworkFlowSound` the mode switch and the session starts ask.
class WifiFlowSound : public NetworkFlowSound {
public:
    static constexpr double retireAfter = 30;

    // The link a companion talks over: what it sends on, and the link itself (gone, the sound
    // does not reopen).
    using Link = NetworkFlowSound::Link;

    // What the area asks of the rest of the app.
    struct Services {
        Queue& main;
        // By route: why Duzu's sound stays on the phone (the device menu shows it).
        Published<std::map<std::string, std::string>>& notices;
        // The mode session running on the route, if any.
        SessionLedger& sessions;
        // Whether the route's phone offers Duzu's sound.
        std::function<bool(const std::string& route)> offered = [](const std::string&) { return false; };
        // Makes the route's sound-only companion (a Mirror session) over `channel`.
        std::function<std::shared_ptr<ModeSession>(const std::string& route, const SessionChannel& channel)> make =
            {};
        // The route's line no longer waits on the phone.
        std::function<void(const std::string& route)> stopWaiting = [](const std::string&) {};
        std::function<void(const std::string& category, const std::string& message)> record = {};
    };

    explicit WifiFlowSound(Services services);
    WifiFlowSound(const WifiFlowSound&) = delete;
    WifiFlowSound& operator=(const WifiFlowSound&) = delete;

    // The Duzu session `flow` on `route` connected over `link`: starts its sound if it has none yet.
    void start(const std::string& route, const Link& link, const std::string& flow) override;
    // Stops the route's companion; `phoneReason` is the end the phone reported, if it did.
    void stop(const std::string& route, std::optional<CompanionEnd::Reason> phoneReason);
    // Stops the route's companion with no end reported by the phone.
    void stopSound(const std::string& route) override { stop(route, std::nullopt); }
    // The route's notice goes.
    void clearNotice(const std::string& route) override;
    // The route's current companion, if any.
    std::shared_ptr<ModeSession> companion(const std::string& route) const;

private:
    void exited(const std::string& route, const std::shared_ptr<ModeSession>& companion, const std::string& flow,
                const Link& link);
    void record(const std::string& category, const std::string& message) const;

    Services services_;
    std::map<std::string, std::shared_ptr<ModeSession>> current_;
    std::map<std::string, std::string> asked_;  // route -> the Duzu session its sound was started for
    std::map<const ModeSession*, std::shared_ptr<ModeSession>> retiring_;
    std::map<const ModeSession*, CompanionEnd::Reason> endReasons_;
    std::map<const ModeSession*, Deadline> retireTimers_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);  // companions' ends after the area are dropped
};

}  // namespace tandril
