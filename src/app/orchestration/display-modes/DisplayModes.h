#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/display/DisplayModeEditor.h"
#include "app/facts/DisplayEditors.h"
#include "platform/observable/Published.h"

namespace tandril {

class CableFacts;
class ChannelDirectory;
class DeviceDirectory;
class HostState;
class ModeOperations;
class ModeSession;
class Queue;
class SessionLedger;
class UserDefaults;

// External Display modes per route (a device's fingerprint, or "usb:" and a cable's id): which
// editor belongs to a device, choosing and applying a mode by restarting External Display, the
// phone's request to reconnect, and a running session's display reports, whose sizes also go to
// the shared display arrangement. It answers the display editors the session starts and ends are
// given. Main queue only; the session callbacks hold it weakly.
class DisplayModes final : public DisplayEditors, public std::enable_shared_from_this<DisplayModes> {
public:
    using Editors = std::map<std::string, DisplayModeEditor>;

    // What the area asks of the rest of the app.
    struct Services {
        Queue& main;
        UserDefaults& defaults;  // where the arrangement remembers display sizes
        // The session on each route; this computer's state (a restart waits while the app quits
        // or the computer or its screens sleep); the cables with their owners and names; the
        // device rows and channels (a network device can start when its row is available and it
        // has a current channel); the mode operations that start External Display again.
        SessionLedger& sessions;
        HostState& host;
        CableFacts& cables;
        DeviceDirectory& devices;
        ChannelDirectory& channels;
        ModeOperations& modes;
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

    // ---- DisplayEditors ----
    std::optional<DisplayModeSelection> selection(const std::string& key) const override;
    void failed(const std::string& key, const std::string& sentence) override;
    bool ended(const std::string& key, const std::string& session, const std::string& sentence) override;
    void cancel(const std::string& key) override;
    void restart(const std::string& key) override { restartDisplayMode(key); }
    void observe(const std::shared_ptr<ModeSession>& session, const std::string& key) override;

private:
    std::shared_ptr<ModeSession> session(const std::string& key) const;
    void applyAdmitted(const std::string& key);
    bool owns(const std::string& key, const ModeSession* session) const;

    Services services_;
    Published<Editors> editors_;
};

}  // namespace tandril
