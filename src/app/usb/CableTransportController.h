#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/sessions/HelperWatchdog.h"
#include "app/usb/CableBridgeOutputState.h"
#include "app/usb/CableProcess.h"
#include "app/usb/CableTransportRecords.h"
#include "platform/crypto/Crypto.h"
#include "platform/dispatch/Queue.h"
#include "platform/udev/UsbAttachMonitor.h"
#include "session-causes/SessionCause.h"

namespace tandril {

// The camera start's bootstrap could not be armed on the cable.
class CameraTransportFailure : public std::runtime_error {
public:
    CameraTransportFailure() : std::runtime_error("camera stream cannot be armed on the cable") {}
};

// The app's driver of the cable tool for one cabled device (or, without a target, for discovery):
// the attach watch and detect runs, and one stream run per arming with its secrets on standard
// input. Every operation and callback runs on the main queue, except onCameraMilestone.
class CableTransportController : public std::enable_shared_from_this<CableTransportController> {
public:
    struct StartProgress {
        enum class Kind { accessoryReady, awaitingAccessory, tunnelUp };
        Kind kind;
        bool needsConsent = false;
        bool operator==(const StartProgress&) const = default;
    };

    // What the controller runs on; tests replace the monitor source and the watchdog time-out.
    struct Environment {
        Environment() {}
        Queue* main = nullptr;  // null: the process's main queue
        udev::UsbAttachMonitorFactory monitors;  // empty: the kernel's uevents
        double watchdogTimeout = 10.0;
    };

    static std::shared_ptr<CableTransportController> create(std::string executable = defaultExecutable(),
                                                            std::optional<std::string> targetID = std::nullopt,
                                                            Environment environment = Environment());
    ~CableTransportController();
    CableTransportController(const CableTransportController&) = delete;
    CableTransportController& operator=(const CableTransportController&) = delete;

    // The tool inside the app tree: <app>/Contents/Helpers/cable_agent beside the running program.
    static std::string defaultExecutable();

    std::function<void(const std::string&)> onChange;
    std::function<void(std::optional<int>)> onCandidatesChanged;
    std::function<void(const std::vector<USBDeviceCandidate>&)> onDevicesChanged;
    std::function<void(const std::string&)> onFailure;
    std::function<void(StartProgress)> onProgress;
    // Any thread: the camera milestone line and the uptime at which it was read.
    std::function<void(const std::string&, double)> onCameraMilestone;

    const std::string& status() const { return status_; }
    std::optional<int> candidateCount() const { return candidateCount_; }
    const std::vector<USBDeviceCandidate>& devices() const { return devices_; }
    bool cableDetected() const { return cableDetected_; }
    bool tunnelConnected() const { return tunnelConnected_; }
    SessionCause failureCause() const { return failureCause_; }
    int generation() const { return generation_; }
    const std::optional<std::string>& targetID() const { return targetID_; }
    bool hasLiveProcesses();
    bool bridgeRunning();
    // For tests and the quit path: the processes told to end that may still run.
    std::size_t retiringCount() const { return retiring_.size(); }
    double safetyInterval() const { return safetyInterval_; }

    void arm(int mode, int port, MacTransportPreference preference, ByteView pairingSecret = {},
             std::optional<USBMuxControlRoute> muxControl = std::nullopt);
    // Throws FileTransferFailure(1, "Invalid Files cable bootstrap").
    void armFiles(int port, ByteView pairingSecret, ByteView bootstrapJSON);
    // `encoded` is the camera bootstrap: the 32-byte secret, a 4-byte big-endian length and the
    // binding JSON. Throws CameraTransportFailure.
    void armCamera(int port, ByteView encoded);
    void listenerReady();
    void authenticated(MacTransportPreference route);
    void stop();
    void finishAfterHelper(double within = 1.0, std::function<void()> completion = nullptr);
    void finishAfterHelperBlocking(double within = 1.0);
    void shutdown();

    void startDiscovery();
    void requestDetect();

    // The detect report, as the result handling reads it (exposed for its tests).
    struct DetectReport {
        bool valid = false;
        std::optional<int> count;
        std::vector<USBDeviceCandidate> devices;
    };
    static DetectReport readDetectReport(const std::string& output, bool tooLong, bool exitedCleanly);

    CableTransportController(std::string executable, std::optional<std::string> targetID, Environment environment);

private:
    using Process = std::shared_ptr<CableProcess>;

    void update(const std::string& text);
    void fail(SessionCause cause, const std::string& text);
    void later(double delay, std::function<void(CableTransportController&)> work);
    void wipeSecrets();
    void pruneRetiring();
    void launchBridgeIfReady();
    void launchFailure(const std::string& reason);
    void handleEvent(int generation, const Process& process, const std::string& line, bool carriesSecret);
    void finishBridge(const Process& process, const std::shared_ptr<CableBridgeOutputState>& output);
    bool executableUsable() const;
    void finishCheck(int generation, double deadline, std::function<void()> completion);

    void watchUSB();
    void attachEvent(int generation);
    void detect();
    void detectResult(int generation, const Process& process, DetectReport report);
    void retryDetection(double delay);
    void stopWatching();

    const std::string executable_;
    const std::optional<std::string> targetID_;
    Queue& main_;
    udev::UsbAttachMonitorFactory monitors_;
    const double watchdogTimeout_;

    SessionCause failureCause_ = SessionCause::cableFailed;
    std::optional<int> candidateCount_;
    std::vector<USBDeviceCandidate> devices_;
    std::string status_ = "Cable will be checked when a mode starts.";
    bool cableDetected_ = false;
    bool tunnelConnected_ = false;
    int generation_ = 0;
    std::unique_ptr<udev::UsbAttachMonitor> monitor_;
    std::optional<Deadline> safetyTimer_;
    double safetyInterval_ = 0;
    int detectTicket_ = 0;
    bool detectAgain_ = false;
    bool redeliver_ = false;
    Process detector_;
    Process bridge_;
    std::shared_ptr<CableBridgeOutputState> bridgeOutput_;
    std::vector<Process> retiring_;
    int mode_ = 0;
    crypto::SecretBytes pairingSecret_;
    crypto::SecretBytes fileBootstrap_;
    std::optional<USBMuxControlRoute> muxControl_;
    int port_ = 0;
    MacTransportPreference preference_ = MacTransportPreference::automatic;
    bool helperReady_ = false;
    std::optional<MacTransportPreference> authenticatedRoute_;
    bool attemptedBridge_ = false;
    double nextDetection_ = -1e300;

    std::uint64_t nextTimer_ = 0;
    std::map<std::uint64_t, Deadline> timers_;
};

}  // namespace tandril
