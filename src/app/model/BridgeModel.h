#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/devices/DeviceRow.h"
#include "app/link/ControlChannels.h"
#include "app/model/ModelAreaFacts.h"
#include "app/model/ModelFacts.h"
#include "app/account/AccountSetup.h"
#include "app/display/DisplayModeEditor.h"
#include "app/sessions/DeviceSessionOwner.h"
#include "app/beacon/MacBackBook.h"
#include "app/sessions/CableRouteHooks.h"
#include "app/sessions/ModeIntents.h"
#include "app/sessions/ModeSession.h"
#include "app/sessions/ModeSwitcher.h"
#include "app/sessions/SessionRequestPolicy.h"
#include "app/sessions/SessionTable.h"
#include "control-link/ControlChannel.h"
#include "control-link/ControlRuntime.h"
#include "control-link/ControlServer.h"
#include "control-link/LinkClosing.h"
#include "pairing/RefusedDeviceNotice.h"
#include "trusted-store/RememberedDeviceAssociations.h"
#include "platform/common/Bytes.h"
#include "platform/crypto/Uuid.h"
#include "platform/dispatch/Queue.h"
#include "platform/observable/Published.h"
#include "app/cards/AlertCards.h"
#include "app/roster/PhysicalDevices.h"
#include "trusted-store/DeviceRouteGrouping.h"
#include "platform/observable/Signal.h"
#include "app/sessions/DeviceSession.h"
#include "app/usb/USBDeviceStatus.h"
#include "app/permissions/MacSetup.h"
#include "app/permissions/PermissionDevices.h"
#include "app/permissions/Permission.h"
#include "app/camera/area/CameraArea.h"
// The areas' state the model's own hook-up code reads by reference.
#include "app/account-route/AccountRouteState.h"
#include "app/device-files/DeviceFilesState.h"
#include "app/local-link/LocalRouteState.h"
#include "app/peer-compatibility/PeerCompatibilityState.h"
#include "app/camera/setup/CameraExtensionInstaller.h"

namespace tandril {

struct SharedClipboardState;
class AccountRoute;
class CableArea;
class CableBaseLink;
class CableModeSessions;
class CameraLaunchCheck;
class Cards;
class DeviceFiles;
class DevicePermissions;
class Devices;
class PeerCompatibility;
class SleepWake;
class LocalRoute;
class DisplayModes;
class MacBackBeacons;
class ModeResume;
class WifiFlowSound;
class SessionStarts;
class ModePause;
class SessionReleases;
class PhoneSessionRequests;
class SessionStatusReports;
class ModeSwitchArea;
class MessagesModel;
class NativeNotifications;
class ProtectedConnectionStore;
class UserDefaults;
class SharedClipboard;
namespace notify {
class NotificationCenter;
class FocusStatusCenter;
}  // namespace notify

// The app's one central model. It owns the local control server and its pairing controller, the
// control channels of the connected devices, the device rows, the notification presenter, the
// messages model and the session tables, and every user intent and every control message enters
// through it. Main queue only: callbacks from sockets and timers hop to the main queue first and
// hold the model weakly.
//
// The state is grouped by area, one plain struct each; each area's operations live in their own
// BridgeModel<Area>.cpp.
class PhoneMicArea;
class CableSoundLanes;
class PhoneMicListening;
namespace pipewire {
class PipeWireConnection;
}

class BridgeModel : public std::enable_shared_from_this<BridgeModel> {
    struct Token {};

public:
    using ChannelPtr = std::shared_ptr<ControlChannel>;

    // What the model stands on, so a test can give it its own queue, clock, stores and centre.
    struct Environment {
        Queue& main;
        ControlRuntime& control;
        std::shared_ptr<UserDefaults> defaults;
        std::shared_ptr<notify::NotificationCenter> notificationCenter;
        std::shared_ptr<notify::FocusStatusCenter> focus;
        // Opens the Mac's local trust store; throws when it cannot be read.
        std::function<std::shared_ptr<ProtectedConnectionStore>()> openLocalStore;
        std::uint16_t preferredPort = ControlServer::defaultPreferredPort;
        // Follow the network path (off in tests that have no netlink to spare).
        bool watchNetwork = true;
        // Seconds since 1970.
        std::function<double()> wallNow;
        // What the account is built from; the account stays off without a usable configuration.
        AccountSetup account = {};
        // Start cable discovery at start-up (the app does; a test that wants the cable starts the
        // cable area's discovery itself).
        bool discoverCables = false;
    };

    static constexpr std::size_t maximumDeviceNameBytes = DeviceRow::maximumNameBytes;

    // Creates the model and, with `startUp`, runs its whole start-up: presenter callbacks and
    // start, network path watch and the local connections.
    static std::shared_ptr<BridgeModel> create(Environment environment, bool startUp = true);
    BridgeModel(Token, Environment environment);
    ~BridgeModel();
    BridgeModel(const BridgeModel&) = delete;
    BridgeModel& operator=(const BridgeModel&) = delete;

    // ---- State by area ----

    // What the device menu shows about the devices and the account.
    struct Status {
        explicit Status(Published<std::vector<DeviceRow>>& rows) : devices(rows) {}
        // The devices area's rows (app/devices), reached here under their old name.
        Published<std::vector<DeviceRow>>& devices;
        Published<std::optional<std::string>> accountName;
        Published<std::string> message{"USB works without an account or internet connection."};
        Published<bool> busy{false};
        Published<RefusedDeviceNotice> refusedNotice;
        bool configured = false;  // set by startAccount(): whether the account client exists
        Published<bool> remoteEnabled{false};
        Published<std::string> remoteMessage{"Remote access from another network is not available in this release."};
    };

    // Mirrored notifications and text messages.
    struct Presentation {
        std::shared_ptr<NativeNotifications> notifications;
        std::unique_ptr<MessagesModel> messages;
    };

    // Sessions and their arbitration.
    struct Sessions {
        DeviceSessionOwner owner;
        SessionTable<std::shared_ptr<ModeSession>> network{""};
        SessionTable<std::shared_ptr<ModeSession>> cable{"usb:"};
    };

    // Remembered identities (the devices area keeps the hardware id and prunes stale settings).
    struct Identities {
        std::unique_ptr<RememberedDeviceAssociations> remembered;
    };

    // Quitting and sleeping.
    struct Lifecycle {
        bool terminating = false;
        bool hostSleeping = false;
    };

    // The phones' USB host reports and the camera roster.
    struct DeviceState {
        Published<std::map<std::string, DeviceRouteGrouping::USBHostReport>> usbHostReports;
        std::vector<CameraRosterEntry> cameraRosterLast;
        double cameraRosterWrittenAt = 0;  // seconds since 1970; 0 after a failed delivery
        std::optional<bool> cameraRosterSendLogged;
    };

    // Session orchestration: mode switching, starts, releases and outcomes, resume and the Duzu
    // sound lane.
    enum class LinkEvent { linkUp, cableChanged, macWoke, screensWoke };
    static constexpr const char* linkEventNotification = "pellionLinkEvent";
    struct Orchestration {
        std::shared_ptr<ModeSessionLauncher> launcher;
        CableRouteHooks cable;
        // Cable id -> the phone it was associated with; the mode pause area reads it.
        std::map<std::string, std::string> flowUSBAssociations;
        Published<std::map<std::string, SessionOutcome>> deviceOutcomes;
        std::function<bool()> panelVisible = [] { return false; };
        std::set<std::string> mergeStops;
        // Network routes a mode was switched on for in this run: a link that comes back to one of
        // them offers to start again; a first link is simply ready.
        std::set<std::string> modesStarted;
        // The resume intents; the mode resume area (app/orchestration/mode-resume) keeps them.
        Published<ModeIntents> modeIntents;
        Published<std::map<std::string, std::string>> continuedNotice;
        // By route: why Duzu's sound stays on the phone; the Wi-Fi sound area
        // (app/orchestration/wifi-flow-sound) and the cable sound lanes write it.
        Published<std::map<std::string, std::string>> flowSoundNotice;
        // Whether a peer's manifest offers a Duzu feature (by wire name); the compatibility
        // exchange answers it. Unset: no peer offers any.
        std::function<bool(const std::string& feature, const std::string& peer)> featureSupported;
        // Link, cable and wake events, as they are announced in the process.
        Signal<LinkEvent> linkEvents;
        // The desktop's screen capture and input permissions; unset, both are granted (this desktop
        // asks for neither per app).
        std::function<bool()> screenCaptureAllowed;
        std::function<bool()> accessibilityAllowed;
    };

    const Status& status() const { return status_; }
    Status& status() { return status_; }
    const Presentation& presentation() const { return presentation_; }
    NativeNotifications& notifications() const { return *presentation_.notifications; }
    MessagesModel& messages() const { return *presentation_.messages; }
    const Sessions& sessions() const { return sessions_; }
    Queue& main() const { return environment_.main; }
    UserDefaults& defaults() const { return *environment_.defaults; }
    const Orchestration& orchestration() const { return orchestration_; }
    Orchestration& orchestration() { return orchestration_; }

    // ---- The areas (each header says what it offers) ----
    // Peer compatibility: manifests, readiness, the cable's Duzu features; the app and the tests
    // set its hooks on its state.
    PeerCompatibility& peerCompatibility() const { return *compatibilityArea_; }
    // Device files: transfers, the Files entry and the browser windows; the app sets the windows'
    // hooks on its state and entry state.
    DeviceFiles& deviceFiles() const { return *filesArea_; }
    // The cable: discovery, the cabled devices and their statuses, selection, the control routes
    // and the base link's rules; what it publishes is on its state.
    CableArea& cableArea() const { return *cableArea_; }
    // The phone's link over the cable: the base-link runs and the listeners' closures.
    CableBaseLink& cableBaseLink() const { return *cableBase_; }
    // Device permissions, setup's checklist (its MacSetup) and the camera switches with the
    // phones' camera readiness; what it publishes is on its state.
    DevicePermissions& devicePermissions() const { return *permissions_; }
    // This computer's and its screens' sleep and wake (the watches the app follows, the main
    // display's source, the display density); it is the `HostState` the areas read.
    SleepWake& sleepWake() const { return *sleepArea_; }
    // Call, text and notification cards; the alert panel is set on it and its gestures come back
    // to it.
    Cards& cards() const { return *cards_; }
    // The control channels of the connected devices and their links: admission, the still-current
    // test and sender, link probes, goodbyes, the offline sentence; the `ChannelDirectory`.
    ControlChannels& controlChannels() const { return *channelsArea_; }
    // The local route: the pairing controller, the local control server and its advertisement.
    LocalRoute& localRoute() const { return *localArea_; }
    // The account route: the account client, sign-in and sign-out, the saved account's restore,
    // this computer's remote route.
    AccountRoute& accountRoute() const { return *accountArea_; }
    // The device rows, pausing and forgetting a phone, device keys and identity links.
    Devices& devices() const { return *devices_; }
    // The shared clipboard: its link, the device menu's clipboard sentence, copying a code.
    SharedClipboard& sharedClipboard() const { return *clipboardArea_; }
    // The phone microphone: its link, lanes and sentence.
    PhoneMicArea& mic() const { return *mic_; }
    // Follows the virtual microphone on the app's PipeWire connection; `onInstalled` hears whether
    // its node is listed, now and at each change (BridgeModelMic.cpp).
    void listenToMicrophone(pipewire::PipeWireConnection& connection, std::function<void(bool installed)> onInstalled);

    // ---- Start-up (BridgeModel.cpp) ----
    void startUp();
    bool isCurrent(const Uuid& epoch) const;
    // Changes the first row with this id in place; nothing when there is none.
    void update(const std::string& id, const std::function<void(DeviceRow&)>& change);

    // ---- Channels (BridgeModelChannels.cpp) ----
    void wire(ControlServer& server, const Uuid& epoch);
    void connected(const ChannelPtr& channel, const Uuid& epoch);
    void disconnected(const ChannelPtr& channel, const Uuid& epoch);
    void removeConnection(const std::string& fingerprint);
    void receiveNotification(const ChannelPtr& channel, const Bytes& data, const Uuid& epoch);

    // ---- Dispatcher (BridgeModelDispatch.cpp) ----
    void receive(const ChannelPtr& channel, const nlohmann::json& value, const Uuid& epoch);

    // ---- Quit (BridgeModelLink.cpp) ----
    // The quit sequence: goodbye to every device, then every route shut.
    void quit();
    void cancelFiles(const std::string& key);
    void disable(const std::string& fingerprint, SessionCause cause = SessionCause::stoppedOnMac);

    // A fresh 256-bit key for a phone's Mac-back beacon (the Mac-back beacons area makes it).
    static Bytes macBackKey();

    // ---- Device state, the camera roster, route groups and physical devices
    //      (BridgeModelDeviceMessages.cpp, BridgeModelSleep.cpp) ----
    const DeviceState& deviceState() const { return deviceState_; }
    void publishCameraRoster();
    std::vector<DeviceRouteGroup> routeGroups() const;
    std::vector<PhysicalDevice> physicalDevices() const;
    // ---- Session orchestration (BridgeModelSession*.cpp, BridgeModelMode*.cpp) ----
    using Reply = std::function<void(SessionCause)>;
    static constexpr const char* modeIntentsKey = "mode-intents.v1";
    void setCableHooks(CableRouteHooks hooks);
    double uptime() const;
    // Mode switch wiring and shared operations.
    USBDeviceStatus usbStatus(const std::optional<std::string>& id) const;
    void updateUSB(const std::string& id, const std::function<void(USBDeviceStatus&)>& change);
    std::string sessionDeviceKey(const std::string& route) const;
    std::string usbDisplayName(const std::string& id) const;
    std::vector<CableCandidate> usbDevices() const;
    // The mode switch (the menu's mode operations, refusals, busy devices, a mode change's end),
    // the mode pauses and mode resume (the intents, the menu's resume line, stopping a resume).
    ModeSwitchArea& modeSwitch() const;
    ModePauses& modePauses();
    ModeResume& modeResume() const;
    void watchStart(const std::shared_ptr<ModeSession>& session, const DeviceSessionOwner::Reservation& reservation,
                    bool cable, bool peerAnswers);
    // Session devices.
    void reconcileSessionDevices();
    std::optional<std::string> cableOwner(const std::string& id) const;
    // Seams of the cable session code: its reservation, its table entry with the start watch, and
    // the entry's removal before the reservation is released.
    DeviceSessionOwner::Answer reserveRoute(const std::string& route, BridgeMode mode, bool explicitRoute,
                                            const std::optional<std::vector<std::string>>& cableCandidates);
    bool recordCableSession(const std::string& id, const std::shared_ptr<ModeSession>& session,
                            const DeviceSessionOwner::Reservation& reservation, const Reply& reply);
    std::shared_ptr<ModeSession> removeCableSession(const std::string& id);
    // Release and outcomes.
    void releaseReservation(const std::string& token, const SessionEnd& end, const std::optional<std::string>& requestId);
    std::optional<SessionOutcome> outcome(const std::optional<std::string>& route) const;
    void dismissOutcome(const std::string& route);
    bool readsOutcomes(const ChannelPtr& channel) const;
    // Resume.
    void linkEvent(LinkEvent event);
    ChannelPtr wifiChannel(const std::string& fingerprint) const;
    bool usbMediaCanStart(const std::string& id) const;
    // Route-busy questions.
    std::optional<std::string> updateBlocker() const;
    std::optional<std::string> sessionRoute(const std::set<std::string>& networkIDs,
                                            const std::set<std::string>& usbIDs) const;
    bool cableFilesAvailable() const;
    // The orchestration's areas, for the views, the windows and the tests: the starts over Wi-Fi
    // and Remote Mac, the External Display modes per route (their editors), the Mac-back beacons
    // (their book) and the cable mode sessions (the helpers a cable start runs).
    SessionStarts& sessionStarts() const;
    DisplayModes& displayModes() const;
    MacBackBeacons& macBack() const;
    CableModeSessions& cableSessions() const;
    // ---- Clipboard (the clipboard area, BridgeModelClipboard.cpp) ----
    // A "clipboard-" message of a network channel, with the channel's sender and room.
    void receiveClipboard(const ChannelPtr& channel, const nlohmann::json& value, const Uuid& epoch);
    // Whether the phone's current channel is one its cable's base link brought (BridgeModelCableBase.cpp).
    bool linkedByCable(const std::optional<std::string>& peer) const;
    // ---- Device permissions (BridgeModelPermissions.cpp) ----
    // Gives the compatibility layer its permission questions (allowed, blocking, capable); run
    // once at start-up.
    void wirePermissions();
    // ---- Setup's checklist and the permissions page's devices (BridgeModelOnboarding.cpp) ----
    // What setup's checklist reads and asks of the model besides the device permissions.
    void completeSetup(MacSetup::Services& services);
    std::vector<PermissionDevice> permissionDevices() const;
    // The essential permissions still needed on this computer and every listed device.
    int outstandingPermissions();
    int outstandingPermissions(const PermissionDevice& device);
    std::string permissionDeviceStatus(const PermissionDevice& device) const;
    // ---- The phone camera (the camera area, BridgeModelCamera.cpp) ----
    CameraArea& camera() const { return *camera_; }
    // Heard after every change of the camera area's state, for the views that show it.
    Published<std::uint64_t>& cameraChanges() { return cameraChanges_; }
    // The user turned a device's camera switch on or off: stored, told to the phone, the roster
    // republished and the device's cameras stopped as the change requires.
    void setCameraSwitch(const std::string& id, bool on);
    // The camera's setup at launch: the virtual camera, the extension installer over `host` (its
    // questions asked through `confirm`) with the attach watch, how the app quits for a relaunch;
    // then the installer's update of an older extension and its recovery of a stuck one.
    void startCameraSetup(std::shared_ptr<CameraSystem> system, std::shared_ptr<CameraExtensionHost> host,
                          std::function<bool(const CameraExtensionInstaller::Alert&)> confirm,
                          std::function<void()> quitApp);
    // Whether the device menu must keep a device's current route instead of re-selecting one.
    bool routeSelectionIsBusy(const std::set<std::string>& networkIDs, const std::set<std::string>& usbIDs) const;
    // Pairing tied or untied identities: re-key the session devices, then the cable Duzu features.
    void rememberedDevicesChanged();

private:
    void installPresenterCallbacks();
    void unknownPeer(const std::string& fingerprint);
    void moveDeviceSettings(const std::string& from, const std::string& to);
    double wallNow() const;
    void record(const std::string& category, const std::string& message) const;
    // A message no area takes: one diagnostic line per channel and type, then dropped.
    void notYetRouted(const ChannelPtr& channel, const std::string& type, const char* owner);
    void phoneGoodbye(const ChannelPtr& channel, LinkClosing reason);
    // The account area, made with what it asks of the model (BridgeModelAccount.cpp).
    std::shared_ptr<AccountRoute> makeAccount();
    void receiveRemoteStop(const ChannelPtr& channel);
    void setHostSleeping(bool sleeping);
    // What a device's background report, waking and forgetting a device ask of the model: a
    // refused background start, resuming after wake, the density's manifest test, the device's
    // Duzu features forgotten.
    void refuseBackgroundStart(const std::string& fingerprint, BridgeMode mode, SessionCause cause);
    void resumeAfterWake(bool displayOnly);
    void forgetFlowFeatures(const std::string& fingerprint);
    // The cards area, made with what it asks of the model (BridgeModelCards.cpp).
    void makeCards();

    // The clipboard area, made with what it asks of the model (BridgeModelClipboard.cpp).
    std::unique_ptr<SharedClipboard> makeClipboard();
    // The device files area, made with what it asks of the model (BridgeModelFiles.cpp).
    std::shared_ptr<DeviceFiles> makeFiles();

    Environment environment_;
    // The interfaces whose facts the model still keeps, handed to the areas that take them
    // (ModelFacts.cpp).
    friend class ModelCableFacts;
    friend class ModelCableActions;
    friend class ModelCableHostReports;
    friend class ModelFreshCameraProcess;
    friend class ModelCableModeCamera;
    friend class ModelCableSessionLanes;
    friend class ModelCableSessionFeatures;
    friend class ModelDeviceDirectory;
    friend class ModelChannelIntake;
    friend class ModelCableCameraLanes;
    friend class ModelAccountFacts;
    friend class ModelLocalRouteFacts;
    friend class ModelSessionLedger;
    friend class ModelModePauses;
    friend class ModelSessionReservations;
    friend class ModelHostState;
    friend class ModelDeviceRows;
    friend class ModelCableRoutes;
    friend class ModelNetworkStarts;
    friend class ModelResumeAttempts;
    friend class ModelDisplayEditors;
    friend class ModelLinkProofs;
    friend class ModelPeerFeatures;
    friend class ModelScreenAccess;
    friend class ModelCableSleep;
    friend class ModelCameraRepair;
    ModelCableFacts cableFacts_{*this};
    ModelCableActions cableActions_{*this};
    ModelCableHostReports cableHostReports_{*this};
    ModelFreshCameraProcess freshCamera_{*this};
    ModelCableModeCamera cableModeCamera_{*this};
    ModelCableSessionLanes cableSessionLanes_{*this};
    ModelCableSessionFeatures cableSessionFeatures_{*this};
    ModelDeviceDirectory deviceDirectory_{*this};
    ModelChannelIntake channelIntake_{*this};
    ModelCableCameraLanes cableCameraLanes_{*this};
    ModelAccountFacts accountFacts_{*this};
    ModelLocalRouteFacts localRouteFacts_{*this};
    ModelSessionLedger sessionLedger_{*this};
    ModelModePauses modePauses_{*this};
    ModelSessionReservations reservations_{*this};
    ModelHostState hostState_{*this};
    ModelDeviceRows deviceRows_{*this};
    ModelCableRoutes cableRoutes_{*this};
    ModelNetworkStarts networkStarts_{*this};
    ModelResumeAttempts resumeAttempts_{*this};
    ModelDisplayEditors displayEditors_{*this};
    ModelLinkProofs linkProofs_{*this};
    ModelPeerFeatures peerFeatures_{*this};
    ModelScreenAccess screenAccess_{*this};
    ModelCableSleep cableSleep_{*this};
    ModelCameraRepair cameraRepair_{*this};
    // ModelAreaFacts.h: what the devices area and the mode switch take of areas made after them.
    friend class ModelKeptPeerFeatures;
    friend class ModelNotificationDevices;
    friend class ModelNetworkFlowSound;
    ModelKeptPeerFeatures keptPeerFeatures_{*this};
    ModelNotificationDevices notificationDevices_{*this};
    ModelNetworkFlowSound networkFlowSound_{*this};
    // The link area (app/link): the channels, their links, the channel directory the areas are
    // given (BridgeModelChannels.cpp).
    std::shared_ptr<ControlChannels> channelsArea_;
    std::shared_ptr<ControlChannels> makeChannels();
    // The mode switch (app/orchestration/mode-switch), which answers the session routes the areas
    // are given (BridgeModelModeSwitch.cpp).
    std::unique_ptr<ModeSwitchArea> modeSwitch_;
    std::unique_ptr<ModeSwitchArea> makeModeSwitch();
    // The devices area (app/devices), made with what it asks of the model (BridgeModelDevices.cpp).
    std::unique_ptr<Devices> devices_;
    std::unique_ptr<Devices> makeDevices();
    // A device's report of whether its app may start in the background, held against its outcome.
    void backgroundReported(const std::string& fingerprint, BridgeMode mode, std::optional<SessionCause> cause);
    Status status_;
    // The local route: the local route area (BridgeModelLocalLink.cpp); `local_` is its state.
    std::shared_ptr<LocalRoute> localArea_;
    std::shared_ptr<LocalRoute> makeLocal();
    LocalRouteState& local_;
    // The account route: the account area; `account_` is its state.
    std::shared_ptr<AccountRoute> accountArea_;
    AccountRouteState& account_;
    ControlChannels::State& channels_;
    ControlChannels::LinkState& link_;
    Presentation presentation_;
    Sessions sessions_;
    Identities identities_;
    Lifecycle lifecycle_;
    // Peer compatibility: the compatibility area (BridgeModelCompatibility.cpp); `compatibility_` is its state.
    std::shared_ptr<PeerCompatibility> compatibilityArea_;
    std::shared_ptr<PeerCompatibility> makeCompatibility();
    PeerCompatibilityState& compatibility_;
    // Sleep and wake: the sleep area (BridgeModelSleep.cpp).
    std::shared_ptr<SleepWake> sleepArea_;
    std::shared_ptr<SleepWake> makeSleep();
    DeviceState deviceState_;
    // Declared after what it refers to, so it goes first.
    std::shared_ptr<Cards> cards_;
    // Session orchestration (BridgeModelSession*.cpp, BridgeModelMode*.cpp).
    bool flowFeatureSupported(const std::string& feature, const std::optional<std::string>& peer) const;
    bool screenRecordingAllowed(bool ask) const;
    bool accessibilityTrusted() const;
    void sessionOwnerChanged();
    void listenMacBack(const ChannelPtr& channel, std::int64_t port);
    void receiveRequest(const ChannelPtr& channel, const nlohmann::json& value);
    void receiveStatus(const ChannelPtr& channel, const nlohmann::json& value, bool cable);
    // External Display modes: their area (BridgeModelModeDisplay.cpp).
    std::shared_ptr<DisplayModes> displayModesArea_;
    std::shared_ptr<DisplayModes> makeDisplayModes();
    // The Mac-back beacons: their area (BridgeModelSessionRequests.cpp).
    std::unique_ptr<MacBackBeacons> macBackArea_;
    std::unique_ptr<MacBackBeacons> makeMacBack();
    // A phone's session requests over its control link: their area (BridgeModelSessionRequests.cpp).
    std::unique_ptr<PhoneSessionRequests> sessionRequests_;
    std::unique_ptr<PhoneSessionRequests> makeSessionRequests();
    // A phone's status reports of its side of a session: their area (BridgeModelSessionRequests.cpp).
    std::unique_ptr<SessionStatusReports> statusReports_;
    std::unique_ptr<SessionStatusReports> makeStatusReports();
    Orchestration orchestration_;
    // Resume of a mode after a passing loss: its area (BridgeModelModeResume.cpp), over the
    // orchestration state's intents.
    std::unique_ptr<ModeResume> modeResume_;
    std::unique_ptr<ModeResume> makeModeResume();
    // Start bounds, the phone's waiting answers and reservation releases: their area
    // (BridgeModelSessionRelease.cpp), over the sessions' owner.
    std::unique_ptr<SessionReleases> releases_;
    std::unique_ptr<SessionReleases> makeReleases();
    // Duzu's sound over Wi-Fi: its area (BridgeModelSessionStart.cpp), over the orchestration
    // state's sound notices.
    std::unique_ptr<WifiFlowSound> wifiFlowSound_;
    std::unique_ptr<WifiFlowSound> makeWifiFlowSound();
    // The starts over Wi-Fi and Remote Mac: their area (BridgeModelSessionStart.cpp), over the
    // sessions' owner and the Wi-Fi sessions.
    std::shared_ptr<SessionStarts> sessionStarts_;
    std::shared_ptr<SessionStarts> makeSessionStarts();
    // A device's modes paused on the desktop: its area (BridgeModelModeSwitch.cpp), made when the
    // sessions are wired.
    std::unique_ptr<ModePause> modePause_;
    std::unique_ptr<ModePause> makeModePause();
    // The shared clipboard: the clipboard area; `clipboard_` is its state.
    std::unique_ptr<SharedClipboard> clipboardArea_;
    SharedClipboardState& clipboard_;
    // Files and the Files entry: the device files area; `files_` and `filesEntry_` are its state.
    std::shared_ptr<DeviceFiles> filesArea_;
    DeviceFilesState& files_;
    // The cable area (app/cable), made at creation with what it asks of the model
    // (BridgeModelCable.cpp).
    std::shared_ptr<CableArea> cableArea_ = makeCable();
    std::shared_ptr<CableArea> makeCable();
    void wireCable();
    void shutdownCable();
    // The phone's link over the cable: the base-link runs and the control route that also carries
    // the link (app/cable), made with what it asks of the model (BridgeModelCableBase.cpp).
    std::shared_ptr<CableBaseLink> cableBase_ = makeCableBaseLink();
    std::shared_ptr<CableBaseLink> makeCableBaseLink();
    FilesEntryState& filesEntry_;
    bool filesBrowserBusy(const std::string& networkID) const;
    // Made at creation with what it asks of the model (BridgeModelPermissions.cpp).
    std::shared_ptr<DevicePermissions> permissions_;
    void makePermissions();
    // The phone camera, made at creation with what it asks of the model (BridgeModelCamera.cpp).
    Published<std::uint64_t> cameraChanges_{0};  // before the area, which announces into it
    // The launch's camera check, whose probes run on a worker (startCameraSetup).
    std::shared_ptr<CameraLaunchCheck> cameraLaunch_;
    std::shared_ptr<CameraArea> camera_;
    void makeCamera();
    // Cable mode sessions: their area (app/orchestration/cable-sessions), made at creation with
    // what it asks of the model (BridgeModelCableSessions.cpp); it keeps the helpers a cable start runs.
    std::shared_ptr<CableModeSessions> cableSessions_ = makeCableSessions();
    std::shared_ptr<CableModeSessions> makeCableSessions();
    void wireCableSessions();
    // The lanes a run on the cable opens, and their ends.
    std::shared_ptr<CameraLaneHandle> openCameraLane(const std::string& id, USBMuxControlRoute& route);
    bool openSoundLane(const std::string& id, USBMuxControlRoute& route);
    void openMicLane(const std::string& id, USBMuxControlRoute& route);
    void stopCableSound(const std::string& id);
    // The phone microphone (BridgeModelMic.cpp): the area and the virtual microphone's listeners.
    std::shared_ptr<PhoneMicArea> mic_;
    std::shared_ptr<PhoneMicListening> micListening_;
    void wireMic();
    bool micRunning() const;
    // The phone's sound beside a cable Duzu session: the sound lanes and their sessions.
    std::shared_ptr<CableSoundLanes> cableSound_;
    // ---- What the model's own files share: its areas' services and hook-up code call these ----
    const Lifecycle& lifecycle() const { return lifecycle_; }
    void receiveMessages(const ChannelPtr& channel, const Bytes& data, const Uuid& epoch);
    void receiveCamera(const ChannelPtr& channel, const Bytes& data, const Uuid& epoch);
    // Installs the mode switcher's callbacks, loads the resume intents and the Mac-back book.
    void wireSessions();
    void reconcileUSBRequestListeners();
    void resumeRan(const std::string& route, int mode);
    void finishWifiHold(const std::string& route, const std::string& token, const SessionEnd& end);
    std::optional<std::string> resumeRoute(const std::string& device) const;
    void stopWifiFlowSound(const std::string& route, std::optional<CompanionEnd::Reason> androidReason);
};

}  // namespace tandril
