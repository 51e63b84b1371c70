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

#include "app/devices/DeviceRow.h"
#include "app/link/ControlChannels.h"
#include "app/account/AccountSetup.h"
#include "app/sessions/ModeSession.h"
#include "control-link/ControlChannel.h"
#include "control-link/ControlRuntime.h"
#include "control-link/ControlServer.h"
#include "control-link/LinkClosing.h"
#include "platform/common/Bytes.h"
#include "platform/crypto/Uuid.h"
#include "platform/dispatch/Queue.h"
#include "platform/observable/Published.h"
#include "app/roster/PhysicalDevices.h"
#include "trusted-store/DeviceRouteGrouping.h"
#include "app/sessions/DeviceSession.h"
#include "app/usb/CableCandidate.h"
#include "app/usb/USBDeviceStatus.h"
#include "app/permissions/MacSetup.h"
#include "app/permissions/PermissionDevices.h"
#include "app/camera/area/CameraArea.h"
#include "app/orchestration/OrchestrationState.h"
#include "app/orchestration/SessionTables.h"
#include "app/camera/setup/CameraExtensionInstaller.h"

namespace tandril {

class AccountRoute;
class CableArea;
class CableOrchestration;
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
class ModePauses;
class SessionReleases;
class PhoneSessionRequests;
class SessionStatusReports;
class ModeSwitchArea;
class MessagesModel;
class NativeNotifications;
class ProtectedConnectionStore;
class RememberedDeviceAssociations;
struct USBMuxControlRoute;
class UserDefaults;
class SharedClipboard;
namespace notify {
class NotificationCenter;
class FocusStatusCenter;
}  // namespace notify

class PhoneMicArea;
class CableSoundLanes;
class PhoneMicListening;
namespace pipewire {
class PipeWireLink;
}

// The app's one central model, its composition root: it makes the areas (each in its folder under
// app/, with its state private), hands each the interfaces it needs and keeps the notification
// presenter, the messages model and the session tables; every user intent and every control
// message enters through it. Each area's hook-up lives in its own BridgeModel<Area>.cpp. Main
// queue only: callbacks from sockets and timers hop to the main queue first and hold the model
// weakly.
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

    // Creates the model and, with `startUp`, runs its whole start-up: presenter callbacks and
    // start, network path watch and the local connections.
    static std::shared_ptr<BridgeModel> create(Environment environment, bool startUp = true);
    BridgeModel(Token, Environment environment);
    ~BridgeModel();
    BridgeModel(const BridgeModel&) = delete;
    BridgeModel& operator=(const BridgeModel&) = delete;

    NativeNotifications& notifications() const { return *notifications_; }
    MessagesModel& messages() const { return *messages_; }
    // The running sessions by route and their owner (app/orchestration).
    const SessionTables& sessions() const { return sessions_; }
    Queue& main() const { return environment_.main; }
    UserDefaults& defaults() const { return *environment_.defaults; }
    // What the orchestration's areas share, with the hooks the app sets (app/orchestration).
    const OrchestrationState& orchestration() const { return orchestration_; }
    OrchestrationState& orchestration() { return orchestration_; }

    // ---- The areas (each header says what it offers; its state is on its state()) ----
    // Peer compatibility: manifests, readiness, the cable's Duzu features, what the app sets.
    PeerCompatibility& peerCompatibility() const { return *compatibilityArea_; }
    // Device files: transfers, the Files entry and the browser windows with the hooks the app sets.
    DeviceFiles& deviceFiles() const { return *filesArea_; }
    // The cable: discovery, the cabled devices, selection, the control routes, the base link's rules.
    CableArea& cableArea() const { return *cableArea_; }
    // The phone's link over the cable: the base-link runs and the listeners' closures.
    CableBaseLink& cableBaseLink() const { return *cableBase_; }
    // Device permissions, setup's checklist (its MacSetup), the camera switches and readiness.
    DevicePermissions& devicePermissions() const { return *permissions_; }
    // This computer's and its screens' sleep and wake; the `HostState` the areas read.
    SleepWake& sleepWake() const { return *sleepArea_; }
    // Call, text and notification cards; the alert panel is set on it and its gestures come back.
    Cards& cards() const { return *cards_; }
    // The control channels and their links (admission, sender, probes, goodbyes, offline sentence).
    ControlChannels& controlChannels() const { return *channelsArea_; }
    // The local route: the pairing controller, the local control server, its advertisement and the
    // refused devices' notice.
    LocalRoute& localRoute() const { return *localArea_; }
    // The account route: the account client, sign-in and out, restore, this computer's remote
    // route and the device menu's account lines.
    AccountRoute& accountRoute() const { return *accountArea_; }
    // The device rows, pausing and forgetting a phone, device keys and identity links.
    Devices& devices() const { return *devices_; }
    // The shared clipboard: its link, the device menu's clipboard sentence, copying a code.
    SharedClipboard& sharedClipboard() const { return *clipboardArea_; }
    // The phone microphone: its link, lanes and sentence.
    PhoneMicArea& mic() const { return *mic_; }
    // Follows the virtual microphone on the app's link to its sound server; `onGraph` hears whether
    // the node is listed, whether a server answers and the connections made to one, now and at
    // each change (BridgeModelMic.cpp).
    void listenToMicrophone(pipewire::PipeWireLink& link,
                            std::function<void(bool installed, bool connected, int connections)> onGraph);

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

    // ---- The camera roster, route groups and physical devices (BridgeModelDeviceMessages.cpp) ----
    void publishCameraRoster();
    std::vector<DeviceRouteGroup> routeGroups() const;
    std::vector<PhysicalDevice> physicalDevices() const;
    // ---- Session orchestration (BridgeModelSession*.cpp, BridgeModelMode*.cpp) ----
    using Reply = std::function<void(SessionCause)>;
    static constexpr const char* modeIntentsKey = "mode-intents.v1";
    // The cable orchestration the session operations reach; none: there is no cable (no candidates,
    // no statuses kept, no start). The model answers it itself from the cable area and the cable
    // mode sessions; tests give their own.
    void setCables(CableOrchestration* cables);
    double uptime() const;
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
    // Route-busy questions. The update blocker names what must end before a downloaded update
    // installs; `watchSessions` is told each time its answer changes, as what it reads changes (a
    // reservation and its mode session, a camera on either route, a file transfer, the phone
    // microphone's link).
    std::optional<std::string> updateBlocker() const;
    Connection watchSessions(std::function<void()> changed);
    std::optional<std::string> sessionRoute(const std::set<std::string>& networkIDs,
                                            const std::set<std::string>& usbIDs) const;
    bool cableFilesAvailable() const;
    // The orchestration's areas, for the views, the windows and the tests: the starts over Wi-Fi and
    // Remote Mac, the External Display modes, the Mac-back beacons and the cable mode sessions.
    SessionStarts& sessionStarts() const;
    DisplayModes& displayModes() const;
    MacBackBeacons& macBack() const;
    CableModeSessions& cableSessions() const;
    // A "clipboard-" message of a network channel, with its sender and room (BridgeModelClipboard.cpp).
    void receiveClipboard(const ChannelPtr& channel, const nlohmann::json& value, const Uuid& epoch);
    // Whether the phone's current channel is one its cable's base link brought (BridgeModelCableBase.cpp).
    bool linkedByCable(const std::optional<std::string>& peer) const;
    // Gives the compatibility layer its permission questions (allowed, blocking, capable); run
    // once at start-up (BridgeModelPermissions.cpp).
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
    // Opens or fronts the settings window on a device's notification settings (the device's page
    // when the permissions page lists it). The app sets where that window lives; without it the
    // request is logged.
    void openNotifications(const std::optional<std::string>& deviceID);
    void setShowNotificationSettings(std::function<void(const std::optional<std::string>&)> show) {
        showNotificationSettings_ = std::move(show);
    }

private:
    void installPresenterCallbacks();
    void unknownPeer(const std::string& fingerprint);
    // Whether the settings reached the new pairing (the old keeps them when not).
    bool moveDeviceSettings(const std::string& from, const std::string& to);
    double wallNow() const;
    void record(const std::string& category, const std::string& message) const;
    // A message no area takes: one diagnostic line per channel and type, then dropped.
    void notYetRouted(const ChannelPtr& channel, const std::string& type, const char* owner);
    void phoneGoodbye(const ChannelPtr& channel, LinkClosing reason);
    void receiveRemoteStop(const ChannelPtr& channel);
    void setHostSleeping(bool sleeping);
    // What a device's background report, waking and forgetting a device ask of the model: a
    // refused background start, resuming after wake, the density's manifest test, the device's
    // Duzu features forgotten.
    void refuseBackgroundStart(const std::string& fingerprint, BridgeMode mode, SessionCause cause);
    void resumeAfterWake(bool displayOnly);

    // The areas, each made with what it asks of the model by its make function, in the
    // BridgeModel<Area>.cpp of its name; their hook-ups beside them.
    std::shared_ptr<ControlChannels> makeChannels();
    std::unique_ptr<ModeSwitchArea> makeModeSwitch();
    std::unique_ptr<Devices> makeDevices();
    std::shared_ptr<LocalRoute> makeLocal();
    std::shared_ptr<AccountRoute> makeAccount();
    std::shared_ptr<PeerCompatibility> makeCompatibility();
    std::shared_ptr<SleepWake> makeSleep();
    void makeCards();
    std::shared_ptr<DisplayModes> makeDisplayModes();
    std::unique_ptr<MacBackBeacons> makeMacBack();
    std::unique_ptr<PhoneSessionRequests> makeSessionRequests();
    std::unique_ptr<SessionStatusReports> makeStatusReports();
    std::unique_ptr<ModeResume> makeModeResume();
    std::unique_ptr<SessionReleases> makeReleases();
    std::unique_ptr<WifiFlowSound> makeWifiFlowSound();
    std::shared_ptr<SessionStarts> makeSessionStarts();
    std::unique_ptr<ModePause> makeModePause();
    std::unique_ptr<SharedClipboard> makeClipboard();
    std::shared_ptr<DeviceFiles> makeFiles();
    std::shared_ptr<CableArea> makeCable();
    std::shared_ptr<CableBaseLink> makeCableBaseLink();
    void makePermissions();
    void makeCamera();
    std::shared_ptr<CableModeSessions> makeCableSessions();
    void wireCable();
    void shutdownCable();
    void wireMic();

    // What the model stands on, then what it keeps and its areas in the order they are made; each
    // is declared after what it refers to, so it goes first.
    Environment environment_;
    // The interfaces whose facts the model still keeps, handed to the areas that take them
    // (ModelFacts.h).
    struct Adapters;
    std::unique_ptr<Adapters> adapters_;
    // The notification presenter, before the devices area, which tells it of the devices.
    std::shared_ptr<NativeNotifications> notifications_;
    // The link area, then the mode switch, which answers the session routes the areas are given.
    std::shared_ptr<ControlChannels> channelsArea_;
    // What the orchestration's areas share, and Duzu's sound over Wi-Fi, which the mode switch stops.
    OrchestrationState orchestration_;
    CableOrchestration* cables_ = nullptr;
    std::unique_ptr<WifiFlowSound> wifiFlowSound_;
    std::unique_ptr<ModeSwitchArea> modeSwitch_;
    // Peer compatibility, before the devices area, which asks it of the features kept per phone.
    std::shared_ptr<PeerCompatibility> compatibilityArea_;
    // The local route, before the devices area, which reads its facts.
    std::shared_ptr<LocalRoute> localArea_;
    std::unique_ptr<Devices> devices_;
    std::shared_ptr<AccountRoute> accountArea_;
    std::unique_ptr<MessagesModel> messages_;
    // Messages lists each phone by its row's name, which the phone's own report may set after the link.
    Connection messageNames_;
    SessionTables sessions_;
    // Heard at each change of the session owner's reservations and outcomes.
    Signal<> ownerChanges_;
    // Remembered identities (the devices area keeps the hardware id and prunes stale settings).
    std::unique_ptr<RememberedDeviceAssociations> remembered_;
    // Quitting and sleeping.
    bool terminating_ = false;
    bool hostSleeping_ = false;
    std::shared_ptr<SleepWake> sleepArea_;
    std::shared_ptr<Cards> cards_;
    // The session orchestration's areas (app/orchestration), around what they share; the mode
    // pause is made when the sessions are wired.
    std::shared_ptr<DisplayModes> displayModesArea_;
    std::unique_ptr<MacBackBeacons> macBackArea_;
    std::unique_ptr<PhoneSessionRequests> sessionRequests_;
    std::unique_ptr<SessionStatusReports> statusReports_;
    std::unique_ptr<ModeResume> modeResume_;
    std::unique_ptr<SessionReleases> releases_;
    std::shared_ptr<SessionStarts> sessionStarts_;
    std::unique_ptr<ModePause> modePause_;
    std::unique_ptr<SharedClipboard> clipboardArea_;
    std::shared_ptr<DeviceFiles> filesArea_;
    // Made at creation: the cable and the phone's link over it.
    std::shared_ptr<CableArea> cableArea_ = makeCable();
    std::shared_ptr<CableBaseLink> cableBase_ = makeCableBaseLink();
    std::shared_ptr<DevicePermissions> permissions_;
    Published<std::uint64_t> cameraChanges_{0};  // before the camera area, which announces into it
    std::optional<bool> cameraInstalled_;  // as setup's Camera Extension row last read it
    std::shared_ptr<CameraLaunchCheck> cameraLaunch_;  // probes run on a worker (startCameraSetup)
    std::shared_ptr<CameraArea> camera_;
    // Cable mode sessions, made at creation; it keeps the helpers a cable start runs.
    std::shared_ptr<CableModeSessions> cableSessions_ = makeCableSessions();
    // The phone microphone: the area and the virtual microphone's listeners.
    std::shared_ptr<PhoneMicArea> mic_;
    std::shared_ptr<PhoneMicListening> micListening_;
    // The phone's sound beside a cable Duzu session: the sound lanes and their sessions.
    std::shared_ptr<CableSoundLanes> cableSound_;
    std::function<void(const std::optional<std::string>&)> showNotificationSettings_;
    // ---- What the model's own files share: its areas' services and hook-up code call these ----
    void receiveMessages(const ChannelPtr& channel, const Bytes& data, const Uuid& epoch);
    void receiveCamera(const ChannelPtr& channel, const Bytes& data, const Uuid& epoch);
    // Installs the mode switcher's callbacks, loads the resume intents and the Mac-back book.
    void wireSessions();
    void reconcileUSBRequestListeners();
    void resumeRan(const std::string& route, int mode);
    void finishWifiHold(const std::string& route, const std::string& token, const SessionEnd& end);
    void stopWifiFlowSound(const std::string& route, std::optional<CompanionEnd::Reason> androidReason);
    // A device's report of whether its app may start in the background, held against its outcome.
    void backgroundReported(const std::string& fingerprint, BridgeMode mode, std::optional<SessionCause> cause);
    // Session orchestration (BridgeModelSession*.cpp, BridgeModelMode*.cpp).
    bool flowFeatureSupported(const std::string& feature, const std::optional<std::string>& peer) const;
    bool screenRecordingAllowed(bool ask) const;
    bool accessibilityTrusted() const;
    void sessionOwnerChanged();
    void listenMacBack(const ChannelPtr& channel, std::int64_t port);
    void receiveRequest(const ChannelPtr& channel, const nlohmann::json& value);
    void receiveStatus(const ChannelPtr& channel, const nlohmann::json& value, bool cable);
    bool filesBrowserBusy(const std::string& networkID) const;
    // The lanes a run on the cable opens, and their ends.
    std::shared_ptr<CameraLaneHandle> openCameraLane(const std::string& id, USBMuxControlRoute& route);
    bool openSoundLane(const std::string& id, USBMuxControlRoute& route);
    void openMicLane(const std::string& id, USBMuxControlRoute& route);
    void stopCableSound(const std::string& id);
    bool micRunning() const;
    // The cable the camera's own run, and a Files transfer, use now.
    std::optional<std::string> activeCameraCable() const;
    std::optional<std::string> activeFilesCable() const;
};

}  // namespace tandril
