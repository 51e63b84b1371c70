#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/display/DisplayMode.h"
#include "app/display/DisplayModeInventory.h"
#include "app/sessions/BridgeMode.h"
#include "app/sessions/CompanionEnd.h"
#include "app/sessions/SessionOutcome.h"
#include "app/sessions/StartWatchdog.h"
#include "session-causes/SessionCause.h"

namespace tandril {

struct SessionChannel;

// One mode session as the central model drives it: what it reads of the session and what it
// asks of it. The app's sessions are device sessions with their helper processes
// (`DeviceModeSession`); the model's tests drive their own. Main queue only.
class ModeSession {
public:
    virtual ~ModeSession() = default;

    virtual const std::string& id() const = 0;
    virtual BridgeMode mode() const = 0;
    virtual bool stopRequested() const = 0;
    // True while the session stops or after it stopped.
    virtual bool ending() const = 0;
    virtual bool authenticated() const = 0;
    virtual std::optional<SessionEnd> exitOutcome() const = 0;
    virtual std::optional<SessionEnd> failure() const = 0;
    virtual CompanionEnd::Reason endReason() const = 0;
    virtual bool endedOnRequest() const = 0;
    // An External Display session whose display removal is not confirmed yet.
    virtual bool retainsDisplayAdmission() const = 0;

    // Launches the helper; throws the start error.
    virtual void start() = 0;
    virtual void end(SessionCause cause, std::optional<std::string> detail = std::nullopt) = 0;
    virtual void peerEnded(SessionCause cause) = 0;
    virtual void requestStop(SessionCause cause = SessionCause::stoppedOnMac) = 0;
    // Stops at once, waits briefly for the helper, then kills it.
    virtual void shutdown() = 0;

    // Set by the model before start().
    struct Options {
        bool peerReadsOutcomes = false;
        bool soundOnly = false;
        bool flowComposition = false;
        bool flowClipboard = false;
        bool flowCopySelection = false;
        bool flowSensitiveFields = false;
        bool flowDeviceEdges = false;
        bool flowScrollPoints = false;
        bool flowTypingContinues = false;
    };
    virtual void configure(const Options& options) = 0;
    virtual const Options& options() const = 0;

    // Installed by the model; each runs on the main queue.
    std::function<void(const std::string& text, bool connected)> onState;
    std::function<void()> onExit;
    std::function<void(StartWatchdog::Milestone)> onMilestone;
    std::function<void(bool waiting)> onAndroidWait;
    std::function<void(const std::string& displayID, double width, double height)> onFlowProfile;
    std::function<void(const DisplayModeInventory& inventory)> onDisplayModes;
    std::function<void(const DisplayModeChoice& choice)> onDisplayApplied;
    std::function<void(const std::string& sentence)> onDisplayError;
};

// Makes the model's Wi-Fi mode sessions over a device's control channel. Nothing is launched
// until the session's start().
class ModeSessionLauncher {
public:
    struct Request {
        BridgeMode mode;
        std::optional<std::string> requestId;
        std::optional<std::string> deviceLabel;
        std::optional<DisplayModeSelection> displaySelection;
    };
    virtual ~ModeSessionLauncher() = default;
    virtual std::shared_ptr<ModeSession> make(const Request& request, SessionChannel channel) = 0;
};

}  // namespace tandril
