#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/display/DisplayMode.h"
#include "app/display/DisplayModeInventory.h"
#include "app/sessions/BridgeMode.h"
#include "app/sessions/CompanionEnd.h"
#include "app/sessions/DeviceSessionCable.h"
#include "app/sessions/DeviceSessionCallbacks.h"
#include "app/sessions/DisplayRetirementGate.h"
#include "app/sessions/DisplayStateEvidence.h"
#include "app/sessions/HelperWatchdog.h"
#include "app/sessions/PhysicalHDRGuard.h"
#include "app/sessions/SessionActivityToken.h"
#include "app/sessions/SessionLiveness.h"
#include "app/sessions/SessionOutcome.h"
#include "app/sessions/StartWatchdog.h"
#include "platform/dispatch/Queue.h"
#include "platform/process/ChildProcess.h"
#include "session-causes/SessionCause.h"

namespace tandril {

// The status tag that starts every status line of a mode's helper.
std::string_view statusPrefix(BridgeMode mode);
// True exactly for the mirror helper's window-close line.
bool mirrorWindowCloseRequested(std::string_view line);
// The device label as the mirror helper gets it: control and format characters dropped, the first
// 64 scalars kept, white space trimmed; empty when nothing is left.
std::string cleanedDeviceLabel(std::string_view label);

// The 32-byte secret every Duzu helper of this process receives, so helpers serving different
// devices can hand the pointer to each other; none when the random source failed at its first use.
const std::optional<std::array<std::uint8_t, 32>>& flowTransferSecret();

// What a session needs from the device's control channel: sending a message, and whether its
// writer has stopped. The owner wires it to the device's channel.
struct SessionChannel {
    std::function<void(const nlohmann::json&)> send;
    std::function<bool()> writerStopped;
    // The numeric address the device's control link proved itself from, when it came over the
    // network: the helper's lane takes the device's first link from there as no stranger's.
    std::optional<std::string> peerHost;
};

// Where the helpers are and what the launch asks of the desktop; tests point it at scripts.
struct SessionPlatform {
    std::function<std::string(BridgeMode)> helperPath;
    std::function<bool()> screenRecording = [] { return true; };
    std::function<void()> optionalAccessibility = [] {};
    std::function<bool()> accessibility = [] { return true; };
    // Category and message of a diagnostic record.
    std::function<void(std::string_view, std::string_view)> record;
    std::shared_ptr<ProcessActivities> activities;
    // Seconds of silence after which the watchdog kills the helper.
    double watchdogTimeout = 10.0;
    // Grace between SIGTERM and SIGKILL.
    double terminateGrace = 2.0;
    // Whether External Display's safety gate is closed (it refuses every launch but stopping).
    bool externalDisplayClosed = false;
    // Whether the device's virtual display is still online; watched while a display whose removal
    // the helper did not confirm keeps the session. The model gives the desktop's answer; unset,
    // none is online.
    std::function<bool(const std::string& deviceID)> virtualDisplayOnline = [](const std::string&) { return false; };
    // The display evidence recorder of an External Display or Remote Mac session; tests point its
    // folders elsewhere. Absent: the standard folders.
    std::function<std::shared_ptr<DisplayStateEvidence>(const std::string& sessionID)> makeEvidence;
    // The HDR guard of an External Display session. Absent: the system's displays.
    std::function<std::shared_ptr<PhysicalHDRGuard>()> makeHDRGuard;
    // The default helpers folder, beside the program: "<folder>/CorvaneMirror",
    // "<folder>/glide-agent" and "<folder>/halcyra-extend-probe".
    static std::function<std::string(BridgeMode)> helpersIn(std::string folder);
};

class SessionError : public std::runtime_error {
public:
    enum class Kind { permission, accessibility, random, usbMode };
    explicit SessionError(Kind kind);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// The session cause for an error thrown by DeviceSession::start().
SessionCause sessionCauseForStartError(const std::exception& error);

// The graceful-stop gate of a Mirror session over the cable: after SIGUSR1 the app waits up to 12
// seconds for Android to confirm that it stopped capturing, then lets 2 seconds settle. Times are
// uptime seconds.
struct MirrorStopGate {
    enum class Phase { idle, waiting, settling, released, failed };
    static constexpr double confirmSeconds = 12;
    static constexpr double settleSeconds = 2;

    Phase phase = Phase::idle;
    std::optional<double> deadline;
    bool helperAndTransportGone = false;

    void begin(double now);
    void captureStopped(double now);
    void legacyStopped();
    void advance(double now);
    void helperAndTransportEnded();

    bool operator==(const MirrorStopGate&) const = default;
};

// One running mode session with one device, over its Wi-Fi control channel or over the USB cable
// (or the sound-only session around the cable sound lane): it launches the mode's helper, follows
// its status lines, hands the session secret on once the helper listens, stops it gracefully where
// the helper supports it and by force otherwise, and reports its exit once with its outcome.
// Created and used on `queue` (the main queue); every callback runs there. The output reader is a
// thread of its own that hands each line to the queue (alive lines stay with the watchdog); a
// second thread waits for the helper's end.
class DeviceSession : public std::enable_shared_from_this<DeviceSession> {
public:
    static std::shared_ptr<DeviceSession> create(BridgeMode mode, SessionChannel channel,
                                                 std::optional<std::string> requestId,
                                                 std::optional<std::string> deviceLabel, SessionPlatform platform,
                                                 Queue& queue);
    // Over Wi-Fi with the display mode chosen for the device (kept for External Display only).
    static std::shared_ptr<DeviceSession> create(BridgeMode mode, SessionChannel channel,
                                                 std::optional<std::string> requestId,
                                                 std::optional<std::string> deviceLabel,
                                                 std::optional<DisplayModeSelection> displaySelection,
                                                 SessionPlatform platform, Queue& queue);
    // Over the USB cable: the device's cable transport and its mux lanes, no request id.
    static std::shared_ptr<DeviceSession> createOverCable(BridgeMode mode, std::shared_ptr<SessionCable> cable,
                                                          std::optional<CableMuxControl> usbMuxControl,
                                                          std::optional<std::string> deviceLabel,
                                                          std::optional<DisplayModeSelection> displaySelection,
                                                          SessionPlatform platform, Queue& queue);
    // The sound-only Mirror session around the cable sound lane.
    static std::shared_ptr<DeviceSession> createSoundOver(std::shared_ptr<SessionSoundLane> soundLane,
                                                          std::optional<std::string> deviceLabel,
                                                          SessionPlatform platform, Queue& queue);
    ~DeviceSession();
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    const std::string& id() const { return id_; }
    BridgeMode mode() const { return mode_; }

    // Set by the owner before start().
    bool flowComposition = false;
    bool flowClipboard = false;
    bool flowSensitiveFields = false;
    bool flowCopySelection = false;
    bool soundOnly = false;
    bool flowDeviceEdges = false;
    bool flowScrollPoints = false;
    bool flowTypingContinues = false;
    bool peerReadsOutcomes = false;
    // The phone may still show its USB accessory prompt; the owner clears it when it cannot.
    bool accessoryPromptPossible = true;
    std::function<void(const std::string&, bool)> onState;
    std::function<void()> onExit;
    std::function<void(StartWatchdog::Milestone)> onMilestone;
    std::function<void(bool)> onAndroidWait;
    std::function<void(const std::string&, double, double)> onFlowProfile;
    std::function<void(const DisplayModeInventory&)> onDisplayModes;
    std::function<void(const DisplayModeChoice&)> onDisplayApplied;
    std::function<void(const std::string&)> onDisplayError;

    // Launches the helper; throws SessionError, ExternalDisplaySafetyPolicy::Unavailable,
    // process::ProcessError or a write failure.
    void start();
    void end(SessionCause cause, std::optional<std::string> detail = std::nullopt);
    void peerEnded(SessionCause cause);
    // Ends the session as the helper's refusal, with its reason (helperRefusal_ is set).
    void endForRefusal();
    void requestStop(SessionCause cause = SessionCause::stoppedOnMac);
    // Stops with macQuit and blocks up to the grace for the helper to end, then kills it and waits,
    // then lets the cable transport finish within a second.
    void shutdown();

    // One status line, as the reader hands it over; `ownedDisplayListening` when it came through
    // the reader's lifecycle path (External Display).
    void receive(const std::string& line, bool ownedDisplayListening = false);
    void receiveLiveness(const SessionLiveness::Cause& cause, bool cleanupComplete);

    bool ending() const { return stopped_; }
    bool authenticated() const { return authenticated_; }
    bool sentStart() const { return sentStart_; }
    bool hasSecret() const { return secret_.has_value(); }
    bool hasLiveProcess() const;
    bool exitReported() const { return exitReported_; }
    bool stopRequested() const { return stopRequested_; }
    CompanionEnd::Reason endReason() const;
    bool endedOnRequest() const { return stopRequested_ && !failure_; }
    std::optional<std::string> failureMessage() const;
    const std::optional<SessionEnd>& exitOutcome() const { return exitOutcome_; }
    const std::optional<SessionEnd>& failure() const { return failure_; }
    std::optional<SessionCause> peerCause() const { return peerCause_; }
    SessionCause currentCause() const;
    // The helper's pid while it runs; 0 otherwise.
    int helperPid() const { return pid_; }
    // True while an External Display session's virtual display may still exist.
    bool retainsDisplayAdmission() const;
    bool mirrorStopControlReady() const { return mirrorStopControlReady_; }
    const MirrorStopGate& mirrorStopGate() const { return mirrorStopGate_; }
    const std::optional<DisplayRetirementGate>& displayRetirement() const { return displayRetirement_; }
    const std::optional<DisplayModeInventory>& displayInventory() const { return displayInventory_; }
    bool displayModeConfirmed() const { return displayModeConfirmed_; }
    const std::optional<DisplayModeSelection>& displaySelection() const { return displaySelection_; }
    bool overCable() const { return cable_ || soundLane_; }

    // The start message's keys for a listening port; exposed for the wire tests.
    nlohmann::json startMessage(int port) const;

    struct Launch {
        std::string executable;
        std::vector<std::string> arguments;
        process::EnvironmentEdit environment;
    };
    // The executable, arguments and environment edits the launch uses. Each call makes a new
    // display lifecycle token for External Display.
    Launch launchPlan() const;

private:
    DeviceSession(BridgeMode mode, SessionChannel channel, std::optional<std::string> requestId,
                  std::optional<std::string> deviceLabel, SessionPlatform platform, Queue& queue);
    void launch();
    void installTransportCallbacks();
    void stop();
    void clearSecret();
    void reportExit();
    void helperExited(std::shared_ptr<process::ChildProcess> child, process::ExitStatus status);
    void terminateHelper();
    void signalHelper(int signal);
    void stopTransports();
    void scheduleMirrorStopCheck();
    void checkDisplayRetirement();
    void watchHeldDisplay();
    void handleListening(const std::string& line, std::string_view tag, bool ownedDisplayListening);
    void handleDisplayModes(std::string_view report);
    void handleDisplayConfig(std::string_view text);
    void recordPerformance(std::string_view line);
    void record(std::string_view category, std::string_view message) const;
    void state(const std::string& text, bool connected) const;
    void displayError(const std::string& text) const;
    double now() const;
    struct OutputDone;
    void readOutput(std::shared_ptr<process::ChildProcess> child, std::shared_ptr<DisplayStateEvidence> evidence,
                    std::optional<std::string> lifecycleToken, std::shared_ptr<OutputDone> done);
    void awaitExit(std::shared_ptr<process::ChildProcess> child, std::shared_ptr<DisplayStateEvidence> evidence,
                   std::shared_ptr<PhysicalHDRGuard> hdrGuard, std::shared_ptr<OutputDone> done);
    void deliverLifecycle(const std::string& line, const std::optional<std::string>& token);
    void outputClosed(const std::optional<std::string>& token);

    const std::string id_;
    const BridgeMode mode_;
    SessionChannel channel_;
    std::shared_ptr<SessionCable> cable_;
    std::shared_ptr<SessionSoundLane> soundLane_;
    std::optional<CableMuxControl> usbMuxControl_;
    std::optional<std::string> requestId_;
    const std::optional<std::string> deviceLabel_;
    std::optional<DisplayModeSelection> displaySelection_;
    SessionPlatform platform_;
    Queue& queue_;

    std::shared_ptr<process::ChildProcess> process_;
    std::atomic<bool> processRunning_{false};
    int pid_ = 0;
    std::thread reader_;
    std::thread waiter_;
    std::shared_ptr<OutputDone> outputDone_;
    std::shared_ptr<HelperWatchdog> watchdog_;
    std::unique_ptr<SessionActivityToken> appActivity_;
    std::shared_ptr<DisplayStateEvidence> displayEvidence_;
    std::optional<std::array<std::uint8_t, 32>> secret_;
    bool authenticated_ = false;
    bool sentStart_ = false;
    bool stopped_ = false;
    std::optional<SessionEnd> failure_;
    SessionCause requestedCause_ = SessionCause::stoppedOnMac;
    std::optional<SessionCause> peerCause_;
    // What this computer's helper (extend or glide) refused of the phone's request, when it did:
    // the phone leaving after that refusal is not the phone ending the mode.
    std::optional<std::string> helperRefusal_;
    std::optional<CompanionEnd::Reason> failureReason_;
    bool helperExitedByItself_ = false;
    bool stopRequested_ = false;
    std::optional<SessionEnd> exitOutcome_;
    bool exitReported_ = false;
    bool mirrorStopControlReady_ = false;
    bool peerCleanupComplete_ = false;
    MirrorStopGate mirrorStopGate_;
    std::optional<DisplayRetirementGate> displayRetirement_;
    std::optional<double> displayRetirementCheckDeadline_;
    bool displayRetirementFailureReported_ = false;
    std::optional<DisplayModeInventory> displayInventory_;
    bool displayModeConfirmed_ = false;
    std::optional<Deadline> startCheck_;
    std::optional<Deadline> cableNudge_;
    std::optional<Deadline> displayModeCheck_;
    std::optional<Deadline> killTimer_;
    std::optional<Deadline> mirrorStopCheck_;
    std::optional<Deadline> retirementCheck_;
    std::optional<Deadline> heldDisplayWatch_;
    const bool performanceDiagnosticsEnabled_;
    int performanceRecords_ = 0;
    int mirrorPerformanceRecords_ = 0;
};

}  // namespace tandril
