#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/camera/CameraDemandPolicy.h"
#include "app/camera/CameraSwitches.h"
#include "app/camera/area/CameraRuns.h"
#include "app/camera/protocol/CameraControlLease.h"
#include "app/camera/setup/CameraRecovery.h"
#include "platform/dispatch/Queue.h"

namespace tandril {

class UserDefaults;
class CameraExtensionInstaller;
class CameraAttachWatcher;
class CableActions;
class CableFacts;
class CameraRevisions;
class CameraSwitchFacts;
class ChannelDirectory;
class DeviceDirectory;
class FreshCameraProcess;
class HostState;
class SessionLedger;

// What the area reads of one device row (from the device directory, and the channel directory for
// its cable link).
struct CameraDeviceFacts {
    std::string id;
    std::string displayName;
    bool available = false;
    bool cameraSupported = false;
    bool linkedByCable = false;
};

// The phone camera in the app: the one network camera and the one cable camera with their
// reservation, status lines and failures; why a camera cannot start; the camera control messages
// of each control channel; the cable camera's lanes and its moves between the cable, a lane and
// the network; each device's camera stops; the demand of camera apps with its timer and idle
// stop; the extension installer's and the attach watch's answers. Main queue only; everything it
// hands out holds it weakly.
class CameraArea : public std::enable_shared_from_this<CameraArea> {
public:
    static constexpr const char* lastDeviceKey = "cameraLastDevice";
    static constexpr double idleStopSeconds = 5;
    static constexpr std::int64_t switchRevision = 2;

    // What the area reads of the other areas comes as their interfaces: the device rows, the
    // control channels, the camera switches and readiness, this computer's state, the cable's
    // facts and the camera revision each phone agreed; what it asks the cables to do (the request
    // listeners' reconcile, a cable freed of its listener, the cable's status line); the running
    // mode sessions, which a relaunch would cut; and what a fresh process sees of the virtual
    // camera, with the relaunch. What remains here reports back or is the app's own (the runs, a
    // Files transfer, the quit).
    struct Services {
        Queue& main;
        UserDefaults& defaults;
        std::shared_ptr<CameraSystem> cameraSystem;
        DeviceDirectory& devices;
        ChannelDirectory& channels;
        CameraSwitchFacts& switches;
        HostState& host;
        CableFacts& cable;
        CameraRevisions& revisions;
        CableActions& cableActions;
        SessionLedger& ledger;
        FreshCameraProcess& fresh;
        std::function<void()> publishRoster = {};
        std::function<void()> changed = {};
        // A Files transfer runs, which a relaunch would cut.
        std::function<bool()> filesBusy = {};
        // Runs.
        std::function<std::shared_ptr<WifiCameraRun>(const CameraControlChannel& channel,
                                                     std::function<void(const CameraControlMessage&)> send)>
            makeWifiRun = {};
        std::function<std::shared_ptr<CableCameraRun>(const std::string& usbID, const std::optional<std::string>& phone)>
            makeCableRun = {};
        std::function<std::shared_ptr<CableCameraRun>(const std::shared_ptr<CameraLaneHandle>& lane,
                                                      const std::optional<std::string>& phone)>
            makeLaneRun = {};
        std::function<void()> quit = {};
    };

    // The camera state the device menu and the other areas read.
    struct State {
        std::string extensionMessage;
        CameraRecovery::Phase recovery = CameraRecovery::Phase::none;
        std::optional<std::string> activeUSBCameraID;
        std::optional<std::string> usbCameraMessage;
        std::map<std::string, std::string> cameraMessages;
        std::set<std::string> cameraFailed;
        bool autoStarted = false;
        bool startedForPlaceholder = false;
        std::optional<double> viewersGoneAt;
        std::optional<std::string> waitLogged;
        std::map<std::string, CameraDemandLatch> demands;
        std::optional<bool> nextUSBCameraAuto;
        struct PendingLane {
            std::string id;
            bool automatic = false;
        };
        std::optional<PendingLane> pendingLaneCamera;
        std::map<std::string, bool> laneCameraFollows;
        std::map<std::string, bool> cameraHandback;
        struct Move {
            std::string owner;
            bool automatic = false;
            std::function<void()> then;
        };
        std::optional<Move> pendingCameraMove;
        std::function<void()> cameraLaneStop;
        int viewersSeen = 0;
        double demandInterval = 0;  // 0 while the demand loop is stopped
        // The roster last delivered to the camera extension, when (seconds since 1970; 0 after a
        // failed delivery) and whether a failed delivery was logged.
        std::vector<CameraRosterEntry> cameraRosterLast;
        double cameraRosterWrittenAt = 0;
        std::optional<bool> cameraRosterSendLogged;
    };

    static std::shared_ptr<CameraArea> create(Services services);
    explicit CameraArea(Services services);
    ~CameraArea();
    CameraArea(const CameraArea&) = delete;
    CameraArea& operator=(const CameraArea&) = delete;

    const State& state() const { return state_; }
    State& state() { return state_; }

    // The app gives the virtual camera and the makers of the runs once it has them.
    void setCameraSystem(std::shared_ptr<CameraSystem> system);
    void setRunMakers(decltype(Services::makeWifiRun) wifi, decltype(Services::makeCableRun) cable,
                      decltype(Services::makeLaneRun) lane);
    // How the app quits for a relaunch.
    void setQuit(std::function<void()> quit);

    // ---- Setup: the installer's and the attach watch's answers ----
    // Answers the installer and keeps it; its quiescing flag holds the camera back.
    void wireInstaller(std::shared_ptr<CameraExtensionInstaller> installer);
    void wireAttachWatcher(std::shared_ptr<CameraAttachWatcher> watcher);
    bool extensionAvailable() const;
    // The camera is installed: its program is listed now, or its autostart entry is in place, no
    // repair is under way, and it is kept running (it may be coming back after an end).
    bool extensionInstalled() const;
    // An install has started the camera program and waits for its camera to be listed.
    bool activating() const;
    // Why the person's last install gave no camera; none when it has not failed.
    std::optional<std::string> installFailure() const;
    // The repair's sentence for the camera's row and notice: the phase's own, or, once Restart…
    // was pressed (no dialog answers it on this desktop), where this desktop offers a restart.
    std::optional<std::string> recoveryMessage() const;
    bool needsRestart() const { return state_.recovery != CameraRecovery::Phase::none; }
    void enableMacCamera();
    bool presentAfterUpdate();
    void startAttach();
    void relaunchForCamera();

    // ---- Control channels ----
    void channelAdmitted(const std::string& fingerprint, const Uuid& channelID, bool isCable);
    void channelRemoved(const std::string& fingerprint);
    void keepPeers(const std::set<std::string>& fingerprints);
    // A camera payload of a current channel.
    void receive(const std::string& fingerprint, const Uuid& channelID, ByteView data);
    const CameraControlPeerState* peer(const std::string& fingerprint) const;

    // ---- The network camera ----
    void startCamera(const std::string& id);
    void stopCamera(const std::string& id, std::uint8_t reason = 1);
    void switchCamera(const std::string& id);
    bool cameraOwnedBy(const std::string& id) const;
    // The phone's control channel is up (it is linked), whether or not a mode runs.
    bool channelIsUp(const std::string& id) const;
    bool cameraCanStart(const std::string& id);
    bool cameraCanStop(const std::string& id) const;
    bool cameraCanSwitch(const std::string& id) const;
    std::optional<std::string> cameraBlockReason(const std::string& id);
    bool wifiCameraRoute(const std::optional<std::string>& owner) const;
    bool wifiCameraRuns() const { return wifi_ != nullptr; }

    // ---- The cable camera ----
    bool usbCameraOwned() const { return usb_ != nullptr; }
    bool usbCameraCanStop() const { return usb_ && usb_->canStop(); }
    bool usbCameraAvailable() const;
    bool usbCameraLaneAvailable() const;
    bool usbCameraCanSwitch() const;
    void switchUSBCamera();
    bool refuseCableCamera(const std::optional<std::string>& usbID);
    void startUSBCamera();
    void startUSBCameraNow();
    void stopUSBCamera();
    bool cameraLaneReady(const std::string& usbID) const;
    void startLaneCamera(const std::string& usbID, bool automatic);
    void continueCameraOnWiFi(State::Move move);
    // Registers a run's camera lane for the device, replacing and closing an older one.
    void registerLane(const std::string& usbID, std::shared_ptr<CameraLaneHandle> lane);
    // The lane's ready report (any thread).
    std::function<void()> laneReadyAction(const std::string& usbID, const std::shared_ptr<CameraLaneHandle>& lane);
    void cameraLaneOpened(const std::string& usbID, const std::shared_ptr<CameraLaneHandle>& lane);
    void cameraLaneEnded(const std::string& usbID, bool nextSessionStarting);
    // Whether `lane` is still the device's registered lane.
    bool laneRegistered(const std::string& usbID, const std::shared_ptr<CameraLaneHandle>& lane) const;
    // A camera that waits for the device's lane starts on a camera run of its own instead (soon,
    // on the main queue) with the wait's automatic flag; nothing when none waits for that device.
    void startWaitingCameraOnOwnRun(const std::string& usbID);
    void handBackCameraIfReady(const std::string& usbID);
    // Whether the camera holds that cable: a run of its own there, or a move waiting on it.
    bool cameraHolds(const std::string& usbID) const;
    // A mode session's start on a cable the camera holds: where the camera goes; false when the
    // mode start is refused. `then` runs once the cable is free (it may run at once).
    bool makeRoomForMode(const std::string& usbID, bool laneOffered, std::function<void()> then);

    // ---- Switches ----
    void stopCameraSessions(const std::string& id);
    std::vector<CameraRosterEntry> rosterEntries() const;
    std::string cameraListName(const std::string& id) const;
    // The camera device a camera app shows for the phone now: its own while the last roster
    // lists it, the placeholder otherwise (the placeholder is published only for an empty roster).
    std::string foundCameraName(const std::optional<std::string>& id) const;
    // The status line of a phone's network camera, and of the cable camera, as the device menu
    // shows it.
    std::optional<std::string> cameraMessage(const std::string& id) const;
    std::optional<std::string> usbCameraMessage() const;
    bool deliverRoster(const std::vector<CameraRosterEntry>& entries);

    // ---- Demand ----
    void startOnDemand();
    void stopOnDemand();
    void demandTick();
    bool startForViewer(const std::optional<std::string>& key, double waited);
    std::optional<CameraViewerCounts> viewerCounts();
    std::optional<std::string> runningKey() const;

    // This computer goes to sleep: the cable camera and the network camera stop (the network one
    // with reason 3, telling the phone).
    void hostWillSleep();

    // Whether a network or cable camera runs (the installer's hostStreaming).
    bool streaming() const { return wifi_ || usb_; }

private:
    // The camera setup's answers read the area's state and services and tell it.
    friend class CameraInstallerAnswers;
    friend class CameraAttachAnswers;

    void record(const std::string& line) const;
    std::string rowName(const std::string& id, const std::string& fallback) const;
    std::optional<CameraDeviceFacts> row(const std::string& id) const;
    // The rows of the device menu, in its order.
    std::vector<CameraDeviceFacts> rows() const;
    bool sleeping() const;
    bool quitting() const;
    bool switchIsOn(const std::string& id) const;
    std::optional<std::string> owner(const std::optional<std::string>& usbID) const;
    // A mode session is recorded on the cable, or the cable's status says it stops.
    bool modeRecorded(const std::string& usbID) const;
    bool stopping(const std::string& usbID) const;
    bool modeHolds(const std::string& usbID) const;
    void announce() const;
    void installCableHandlers(const std::shared_ptr<CableCameraRun>& run, bool lane, const std::string& usbID);
    void cableRunFinished(const std::shared_ptr<CableCameraRun>& run, bool lane, const std::string& usbID);
    bool watchCameraSystem();
    void scheduleDemandTimer(double interval);
    void requestDemandTick();
    double now() const;

    Services services_;
    State state_;
    std::shared_ptr<WifiCameraRun> wifi_;
    std::shared_ptr<CableCameraRun> usb_;
    bool usbRidesLane_ = false;  // the cable camera runs on a lane, not on a run of its own
    std::map<std::string, CameraControlPeerState> peers_;
    CameraControlAdmission admission_;
    std::map<std::string, std::optional<std::string>> blockLogged_;
    std::map<std::string, std::shared_ptr<CameraLaneHandle>> lanes_;
    std::shared_ptr<CameraExtensionInstaller> installer_;
    std::shared_ptr<CameraAttachWatcher> attach_;
    bool listWatched_ = false;
    Deadline demandTimer_;
    bool demandRefreshScheduled_ = false;
    std::vector<CameraRosterEntry> rosterLast_;
    bool rosterDelivered_ = false;
};

}  // namespace tandril
