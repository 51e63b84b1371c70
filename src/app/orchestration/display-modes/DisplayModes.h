#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/display/DisplayModeEditor.h"
#include "platform/observable/Published.h"

namespace tandril {

class ModeSession;
class Queue;
class UserDefaults;

// External Display modes per route (a device's fingerprint, or "usb:" and a cable's id): which
// editor belongs to a device, choosing and applying a mode by restarting External Display, the
// phone's request to reconnect, and a running session's display reports, whose sizes also go to
// the shared display arrangement. Main queue only; the session callbacks hold it weakly.
class DisplayModes : public std::enable_shared_from_this<DisplayModes> {
public:
    using Editors = std::map<std::string, DisplayModeEditor>;

    // What the area asks of the rest of the app.
    struct Services {
        Queue& main;
        UserDefaults& defaults;  // where the arrangement remembers display sizes
        // The mode session running on a route; none without one.
        std::function<std::shared_ptr<ModeSession>(const std::string& route)> session = {};
        // Whether a restart must wait: quitting, asleep, or the screens asleep.
        std::function<bool()> held = {};
        // The cables detected now (every one, and the present ones), a cable's proven owner and
        // shown name.
        std::function<std::vector<std::string>()> allCables = {};
        std::function<std::vector<std::string>()> presentCables = {};
        std::function<std::optional<std::string>(const std::string& usbID)> cableOwner = {};
        std::function<std::string(const std::string& usbID)> cableName = {};
        // A network device's shown name (none without a row), and whether it can start now (its
        // row is available and it has a current channel).
        std::function<std::optional<std::string>(const std::string& fingerprint)> deviceName = {};
        std::function<bool(const std::string& fingerprint)> reachable = {};
        // Starting External Display again on a cable or a network route.
        std::function<void(const std::string& usbID)> startCable = {};
        std::function<void(const std::string& fingerprint)> startNetwork = {};
        // A cable's status while its session stops to apply the settings.
        std::function<void(const std::string& usbID)> cableApplying = {};
    };

    explicit DisplayModes(Services services);
    DisplayModes(const DisplayModes&) = delete;
    DisplayModes& operator=(const DisplayModes&) = delete;

    // The editors by route key, as the device menu shows them.
    const Published<Editors>& editors() const { return editors_; }
    Published<Editors>& editors() { return editors_; }

    // The editor key of a device: a running External Display (cable first), then a reported
    // inventory (cable first), then the cable, then the network route.
    std::optional<std::string> displayEditorKey(const std::optional<std::string>& networkID,
                                                const std::optional<std::string>& usbID) const;
    void edit(const std::string& key, const std::function<void(DisplayModeEditor&)>& change);
    bool has(const std::string& key) const;
    void chooseDisplayMode(const std::string& key, const DisplayModeChoice& mode);
    void applyDisplayMode(const std::string& key);
    void restartDisplayMode(const std::string& key);
    // The phone's "display-reconnect": restarts the External Display it runs.
    void receiveDisplayReconnect(const std::string& fingerprint);
    // Follows a new session's display reports on its route.
    void observe(const std::shared_ptr<ModeSession>& session, const std::string& key);

private:
    std::shared_ptr<ModeSession> session(const std::string& key) const;
    void applyAdmitted(const std::string& key);
    bool owns(const std::string& key, const ModeSession* session) const;

    Services services_;
    Published<Editors> editors_;
};

}  // namespace tandril
