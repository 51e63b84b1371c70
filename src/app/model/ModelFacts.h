#pragma once
// The interfaces whose facts the model itself still keeps (the cables' runtime and statuses, the
// device rows and the pairing controller, the dispatch of the phone's link, the camera's lanes,
// the session tables and their owner, the reservations' watch and release, the mode pause area
// that is made late), or whose area is made after an area that takes them (the account and local
// routes, this computer's state), each answered in one place for every area that takes it. They are
// the model's own: one object, `BridgeModel::Adapters`, holds them all, made before the areas it
// is handed to and gone after them; nested in the model, each reads its private state as a member
// does.
#include "app/model/BridgeModel.h"
#include "app/devices/AccountFacts.h"
#include "app/facts/CableActions.h"
#include "app/facts/CableFacts.h"
#include "app/facts/CableOrchestration.h"
#include "app/devices/CableHostReports.h"
#include "app/cable/CableSessionLanes.h"
#include "app/sleep-wake/CableSleep.h"
#include "app/cable/CableCameraLanes.h"
#include "app/cable/CablePhones.h"
#include "app/cable/CableRouteOwners.h"
#include "app/camera/area/CableModeCamera.h"
#include "app/facts/CameraRepair.h"
#include "app/camera/area/FreshCameraProcess.h"
#include "app/facts/DeviceDirectory.h"
#include "app/link/ChannelIntake.h"
#include "app/orchestration/SessionLedger.h"
#include "app/peer-compatibility/CableSessionFeatures.h"
#include "app/facts/HostState.h"
#include "app/orchestration/mode-pause/ModePauses.h"
#include "app/orchestration/session-releases/SessionReservations.h"
#include "app/facts/CableRoutes.h"
#include "app/orchestration/mode-switch/DeviceRows.h"
#include "app/facts/DisplayEditors.h"
#include "app/orchestration/mode-switch/ResumeAttempts.h"
#include "app/orchestration/mode-switch/NetworkStarts.h"
#include "app/facts/HostState.h"
#include "app/link/LinkProofs.h"
#include "app/orchestration/ScreenAccess.h"
#include "app/orchestration/session-starts/PeerFeatures.h"
#include "trusted-store/RememberedDeviceAssociations.h"

namespace tandril {

struct BridgeModel::Adapters {
    // The cable's facts, read from the model's cable runtime, sessions and compatibility features.
    class ModelCableFacts final : public CableFacts {
    public:
        explicit ModelCableFacts(BridgeModel& model) : model_(model) {}
        std::vector<std::string> listed() const override;
        std::optional<std::string> selected() const override;
        bool filesAvailable() const override;
        bool listed(const std::string& id) const override;
        bool present(const std::string& id) const override;
        Status status(const std::string& id) const override;
        std::string modeTitle(const std::string& id) const override;
        std::optional<std::string> owner(const std::string& id) const override;
        std::optional<Control> control(const std::string& id) const override;
        std::map<std::string, ChannelPtr> controlChannels() const override;
        std::optional<std::shared_ptr<ModeSession>> session(const std::string& id) const override;
        bool mediaCanStart(const std::string& id) const override;
        bool baseLink(const std::string& id) const override;
        bool baseWanted(const std::string& id) const override;
        bool unpaired(const std::string& id) const override;
        std::optional<std::string> decline(const std::string& id) const override;
        std::string name(const std::string& id) const override;
        bool flowWithoutFiles(const std::string& id) const override;
        bool cameraLane(const std::string& id) const override;
        bool filesBusy(const std::string& id) const override;
        bool listenersIdle() const override;

    private:
        BridgeModel& model_;
    };

    // What the cables are asked to do: the model's request listeners, the cable sessions' freeing of a
    // cable and the cables' statuses.
    class ModelCableActions final : public CableActions {
    public:
        explicit ModelCableActions(BridgeModel& model) : model_(model) {}
        void reconcileListeners() override;
        void free(const std::optional<std::string>& id, std::function<void()> then) override;
        void setMessage(const std::string& id, const std::string& text) override;

    private:
        BridgeModel& model_;
    };

    // The phones' USB host reports, kept in the model's device state, and the cable's base link told
    // of a newly connected host.
    class ModelCableHostReports final : public CableHostReports {
    public:
        explicit ModelCableHostReports(BridgeModel& model) : model_(model) {}
        std::optional<DeviceRouteGrouping::USBHostReport> report(const std::string& fingerprint) const override;
        void keep(const std::string& fingerprint, const DeviceRouteGrouping::USBHostReport& report) override;
        void connected(const std::string& fingerprint) override;

    private:
        BridgeModel& model_;
    };

    // What a fresh process of the app sees of the virtual camera, from the model's launch check (the
    // app's own executable run with a probe argument), and the relaunch of that executable.
    class ModelFreshCameraProcess final : public FreshCameraProcess {
    public:
        explicit ModelFreshCameraProcess(BridgeModel& model) : model_(model) {}
        bool present() override;
        std::optional<int> viewers() override;
        bool relaunch() override;

    private:
        BridgeModel& model_;
    };

    // The cable's control route, lanes and transport for a mode session's run, from the model's cable
    // runtime and lanes.
    class ModelCableSessionLanes final : public CableSessionLanes {
    public:
        explicit ModelCableSessionLanes(BridgeModel& model) : model_(model) {}
        std::optional<USBMuxControlRoute> prepareControl(const std::string& id, const std::string& generation,
                                                         bool full) override;
        void stopControl(const std::string& id) override;
        bool openSoundLane(const std::string& id, USBMuxControlRoute& route) override;
        void openCameraLane(const std::string& id, USBMuxControlRoute& route) override;
        void openMicLane(const std::string& id, USBMuxControlRoute& route) override;
        bool soundLaneOpen(const std::string& id) const override;
        void stopSound(const std::string& id) override;
        void micLaneEnded(const std::string& id) override;
        void soundLaneEnded(const std::string& id) override;
        std::shared_ptr<CableTransportController> makeTransport(const std::string& id) override;

    private:
        BridgeModel& model_;
    };

    // The phone's features on a cable as its mode session uses them, from the model's compatibility
    // state and mode intents (answered in the cable sessions' hook-up file).
    class ModelCableSessionFeatures final : public CableSessionFeatures {
    public:
        explicit ModelCableSessionFeatures(BridgeModel& model) : model_(model) {}
        Features features(const std::string& id) const override;
        void inUse(const std::string& id, const std::set<std::string>& features) override;
        void forgotten(const std::string& id) override;
        void watchPointer() override;
        bool upgradeEnded(const std::string& id) override;
        void upgradeRestarting(const std::string& device, BridgeMode mode) override;

    private:
        BridgeModel& model_;
    };

    // The camera as a mode session on a cable asks it: the camera area, the cable's owner and features.
    class ModelCableModeCamera final : public CableModeCamera {
    public:
        explicit ModelCableModeCamera(BridgeModel& model) : model_(model) {}
        bool holds(const std::string& id) const override;
        bool onWifi(const std::string& id) const override;
        bool laneCapable(const std::string& id, BridgeMode mode) const override;
        bool makeRoom(const std::string& id, bool laneCapable, std::function<void()> then) override;
        void laneEnded(const std::string& id, bool nextSessionStarting) override;
        void handBack(const std::string& id) override;

    private:
        BridgeModel& model_;
    };

    // The device directory, read from the model's device rows and the pairing controller.
    class ModelDeviceDirectory final : public DeviceDirectory {
    public:
        explicit ModelDeviceDirectory(BridgeModel& model) : model_(model) {}
        std::vector<std::string> ids() const override;
        std::optional<Row> row(const std::string& id) const override;
        std::optional<std::set<std::string>> paired() const override;
        std::vector<PhysicalDevice> physical() const override;
        void markFilesSupported(const std::string& fingerprint) override;
        void markFileManagerSupported(const std::string& fingerprint) override;
        void markCameraSupported(const std::string& fingerprint, bool supported) override;
        void changed() override;
        void reconcile() override;
        void requestMissingIdentityLinks() override;

    private:
        BridgeModel& model_;
    };

    // Where the areas' control servers hand their channels: the model's local route epoch, wiring and
    // dispatch.
    class ModelChannelIntake final : public ChannelIntake {
    public:
        explicit ModelChannelIntake(BridgeModel& model) : model_(model) {}
        Uuid epoch() const override;
        bool current(const Uuid& epoch) const override;
        void wire(ControlServer& server, const Uuid& epoch) override;
        void dropEpoch(const Uuid& epoch) override;
        void cableLinkConnected(const ChannelPtr& channel, const std::string& cableID, const Uuid& epoch) override;
        void receive(const ChannelPtr& channel, const nlohmann::json& value, const Uuid& epoch) override;
        void receiveNotification(const ChannelPtr& channel, const Bytes& data, const Uuid& epoch) override;
        void disconnected(const ChannelPtr& channel, const Uuid& epoch) override;

    private:
        BridgeModel& model_;
    };

    // The camera's lanes over the cable, from the model's camera revision and lane opening and the
    // camera area.
    class ModelCableCameraLanes final : public CableCameraLanes {
    public:
        explicit ModelCableCameraLanes(BridgeModel& model) : model_(model) {}
        std::int64_t revision(const std::string& fingerprint) const override;
        bool virtualCameraAvailable() const override;
        std::shared_ptr<CameraLaneHandle> openLane(const std::string& id, USBMuxControlRoute& route) override;
        void laneEnded(const std::string& id, const std::shared_ptr<CameraLaneHandle>& lane) override;
        bool cableCameraExists() const override;
        void startWaiting(const std::string& id) override;

    private:
        BridgeModel& model_;
    };

    // The account route's facts, read from its state (the area is made after the devices area).
    class ModelAccountFacts final : public AccountFacts {
    public:
        explicit ModelAccountFacts(BridgeModel& model) : model_(model) {}
        std::map<std::string, std::string> devices() const override;
        bool settled() const override;
        Uuid epoch() const override;

    private:
        BridgeModel& model_;
    };

    // The session ledger, read from the model's session tables and their owner.
    class ModelSessionLedger final : public SessionLedger {
    public:
        explicit ModelSessionLedger(BridgeModel& model) : model_(model) {}
        std::shared_ptr<ModeSession> session(const std::string& route) const override;
        std::optional<std::string> token(const std::string& route) const override;
        std::map<std::string, BridgeMode> running() const override;
        std::vector<std::string> keys(bool cable) const override;
        std::string device(const std::string& route) const override;
        bool reserved(const std::string& device) const override;

    private:
        BridgeModel& model_;
    };

    // The mode pauses, asked of the mode pause area once the sessions are wired: nothing is paused and
    // a route is only its own device before then.
    class ModelModePauses final : public ModePauses {
    public:
        explicit ModelModePauses(BridgeModel& model) : model_(model) {}
        bool paused(const std::string& route) const override;
        void set(bool paused, const std::string& route, const std::string& source) override;
        bool sameDevice(const std::string& a, const std::string& b) const override;

    private:
        BridgeModel& model_;
    };

    // A start's reservation: the sessions' owner, the releases' held answers and the model's start
    // watch.
    class ModelSessionReservations final : public SessionReservations {
    public:
        explicit ModelSessionReservations(BridgeModel& model) : model_(model) {}
        DeviceSessionOwner::Answer reserve(const std::string& route, BridgeMode mode, bool explicitRoute,
                                           const std::optional<std::vector<std::string>>& cableCandidates) override;
        void changed() override;
        void awaitAnswer(const std::string& token, const Reply& reply) override;
        void watch(const std::shared_ptr<ModeSession>& session, const DeviceSessionOwner::Reservation& reservation,
                   bool cable, bool peerAnswers) override;
        void release(const std::string& token, const SessionEnd& end,
                     const std::optional<std::string>& requestId) override;

    private:
        BridgeModel& model_;
    };

    // This computer's state for the areas made before the sleep area: the model's record of sleep and
    // quitting, the waking period from the sleep policy it shares with that area.
    class ModelHostState final : public HostState {
    public:
        explicit ModelHostState(BridgeModel& model) : model_(model) {}
        bool hostSleeping() const override;
        bool displaySleeping() const override;
        bool terminating() const override;
        Uuid sleepGeneration() const override;
        bool accepts(const Uuid& generation) const override;

    private:
        BridgeModel& model_;
    };

    // The device menu's rows, read and changed in the model's rows.
    class ModelDeviceRows final : public DeviceRows {
    public:
        explicit ModelDeviceRows(BridgeModel& model) : model_(model) {}
        std::optional<Row> row(const std::string& route) const override;
        void update(const std::string& route, const std::function<void(DeviceRow&)>& change) override;

    private:
        BridgeModel& model_;
    };

    // The cables' sleep, asked of the cable area, which is made after the sleep area.
    class ModelCableSleep final : public CableSleep {
    public:
        explicit ModelCableSleep(BridgeModel& model) : model_(model) {}
        void stopRoutes(bool displayOnly) override;
        void resumeRoutes(bool displayOnly) override;
        void baseLinksAgain() override;

    private:
        BridgeModel& model_;
    };

    // The cables as the orchestration drives them, over the cable orchestration and the model's
    // cable state.
    class ModelCableRoutes final : public CableRoutes {
    public:
        explicit ModelCableRoutes(BridgeModel& model) : model_(model) {}
        std::vector<CableCandidate> cables() const override;
        USBDeviceStatus status(const std::string& id) const override;
        void update(const std::string& id, const std::function<void(USBDeviceStatus&)>& change) override;
        void select(const std::string& id, BridgeMode mode) override;
        void enable(const std::string& id, bool fromAndroid, const Reply& reply) override;
        void stopCompanions(const std::string& id) override;
        void stopControl(const std::string& id) override;
        bool upgrading(const std::string& id) const override;
        std::optional<std::string> carrying(const std::string& fingerprint) const override;
        std::optional<std::string> cameraCable() const override;
        std::optional<std::string> filesCable() const override;
        USBRequestListenerPool* listeners() const override;
        void awaitGone(const std::string& id, std::function<void()> then) override;
        void forgetDecline(const std::string& id) override;

    private:
        BridgeModel& model_;
    };

    // The Wi-Fi starts, asked of the session starts area (made after the mode switch).
    class ModelNetworkStarts final : public NetworkStarts {
    public:
        explicit ModelNetworkStarts(BridgeModel& model) : model_(model) {}
        void selectAdmitted(const std::string& route, BridgeMode mode) override;
        void probeThenEnable(const std::string& route, bool androidRequested, const Reply& reply) override;
        bool probing(const std::string& route) const override;

    private:
        BridgeModel& model_;
    };

    // The resume attempts, read from the orchestration's intents and taken by the mode resume area.
    class ModelResumeAttempts final : public ResumeAttempts {
    public:
        explicit ModelResumeAttempts(BridgeModel& model) : model_(model) {}
        bool attempting(const std::string& route) const override;
        void ended(const std::string& route, int mode, SessionCause cause) override;

    private:
        BridgeModel& model_;
    };

    // The External Display editors, asked of the display modes area (made after the mode switch):
    // before it, no route has an editor.
    class ModelDisplayEditors final : public DisplayEditors {
    public:
        explicit ModelDisplayEditors(BridgeModel& model) : model_(model) {}
        std::optional<DisplayModeSelection> selection(const std::string& route) const override;
        void failed(const std::string& route, const std::string& sentence) override;
        bool ended(const std::string& route, const std::string& session, const std::string& sentence) override;
        void cancel(const std::string& route) override;
        void restart(const std::string& route) override;
        void observe(const std::shared_ptr<ModeSession>& session, const std::string& route) override;

    private:
        BridgeModel& model_;
    };

    // What is known of the devices' links, from the link area's state and the model's uptime.
    class ModelLinkProofs final : public LinkProofs {
    public:
        explicit ModelLinkProofs(BridgeModel& model) : model_(model) {}
        bool fresh(const std::string& fingerprint, const std::string& channelID) const override;
        void proved(const std::string& fingerprint, const std::string& channelID) override;
        void dead(const std::string& fingerprint) override;
        bool readsOutcomes(const std::shared_ptr<ControlChannel>& channel) const override;

    private:
        BridgeModel& model_;
    };

    // The peers' Duzu features, asked of the compatibility exchange the orchestration state holds.
    class ModelPeerFeatures final : public PeerFeatures {
    public:
        explicit ModelPeerFeatures(BridgeModel& model) : model_(model) {}
        bool supported(const std::string& feature, const std::optional<std::string>& peer) const override;

    private:
        BridgeModel& model_;
    };

    // This computer's screen capture and input permissions, as the app or a test gives them to the
    // orchestration state (both granted when unset).
    class ModelScreenAccess final : public ScreenAccess {
    public:
        explicit ModelScreenAccess(BridgeModel& model) : model_(model) {}
        bool screenCapture(bool ask) const override;
        bool inputControl() const override;

    private:
        BridgeModel& model_;
    };

    // The camera's repair for setup's camera row, asked of the camera area, which is made after the
    // permissions area.
    class ModelCameraRepair final : public CameraRepair {
    public:
        explicit ModelCameraRepair(BridgeModel& model) : model_(model) {}
        Action action() const override;
        void enable() override;

    private:
        BridgeModel& model_;
    };

    // The phones as the cable's rules weigh them: the local route's pairing controller and its peers,
    // the compatibility area's base-link feature and model codes (answered in the cable's hook-up file).
    class ModelCablePhones final : public CablePhones {
    public:
        explicit ModelCablePhones(BridgeModel& model) : model_(model) {}
        std::shared_ptr<LocalPairingController> pairing() const override;
        std::set<std::string> allowed() const override;
        std::optional<TrustedConnectionPeer> peer(const std::string& fingerprint) const override;
        bool keyedPhoneAllowed() const override;
        bool speaksBaseLink(const std::string& fingerprint) const override;
        std::optional<std::string> modelCode(const std::string& id,
                                             const std::optional<std::string>& model) const override;

    private:
        BridgeModel& model_;
    };

    // What a cable session's control route brings, handed to the cable's base link, compatibility,
    // permissions, notifications, the clipboard and the files browser (answered in the cable's
    // hook-up file).
    class ModelCableRouteOwners final : public CableRouteOwners {
    public:
        explicit ModelCableRouteOwners(BridgeModel& model) : model_(model) {}
        void wireFullLink(ControlServer& server, const std::string& id, const std::string& generation) override;
        void rememberProof(const std::string& id, const std::string& fingerprint) override;
        void compatibilityConnected(const std::string& fingerprint, const std::string& channelID) override;
        void compatibilityDisconnected(const std::string& fingerprint, const std::string& channelID) override;
        void receiveCompatibility(const ChannelPtr& channel, const nlohmann::json& value) override;
        void receivePermissions(const nlohmann::json& value, const ChannelPtr& channel) override;
        void receiveChatCompat(const nlohmann::json& value) override;
        void notificationsConnect(const std::string& fingerprint, const Uuid& channel, std::function<bool()> current,
                                  Send send) override;
        void notificationsReceive(const Bytes& data, const std::string& fingerprint, const Uuid& channel) override;
        void clipboardReceive(const ChannelPtr& channel, const Uuid& uuid, const nlohmann::json& value, Send send,
                              std::function<bool()> room) override;
        void controlChannelEnded(const std::string& fingerprint, const std::string& channelID) override;
        void filesAdmitted(const std::string& id, const ChannelPtr& channel) override;
        void filesResponse(const std::string& id, const nlohmann::json& value, const ChannelPtr& channel) override;
        void filesDisconnected(const std::string& id) override;

    private:
        BridgeModel& model_;
    };

    // The cable orchestration the model's session operations reach, from the cable area and the
    // cable mode sessions (answered in the cable's hook-up file).
    class ModelCableOrchestration final : public CableOrchestration {
    public:
        explicit ModelCableOrchestration(BridgeModel& model) : model_(model) {}
        std::vector<CableCandidate> candidates() const override;
        std::optional<USBDeviceStatus> status(const std::string& id) const override;
        void storeStatus(const std::string& id, const USBDeviceStatus& status) override;
        std::string discoveryMessage() const override;
        std::optional<std::string> selected() const override;
        void selectAdmitted(const std::string& id, BridgeMode mode) override;
        void enableAdmitted(const std::string& id, bool fromAndroid, Reply reply) override;
        void stopControl(const std::string& id) override;
        std::optional<std::string> controlFingerprint(const std::string& id) const override;
        void reconcileListeners() override;

    private:
        BridgeModel& model_;
    };

    explicit Adapters(BridgeModel& model) : model_(model) {}
    BridgeModel& model_;
    // Each the one answer of its interface for every area given it.
    ModelCableFacts cableFacts{model_};
    ModelCableActions cableActions{model_};
    ModelCableHostReports cableHostReports{model_};
    ModelFreshCameraProcess freshCamera{model_};
    ModelCableModeCamera cableModeCamera{model_};
    ModelCableSessionLanes cableSessionLanes{model_};
    ModelCableSessionFeatures cableSessionFeatures{model_};
    ModelDeviceDirectory deviceDirectory{model_};
    ModelChannelIntake channelIntake{model_};
    ModelCableCameraLanes cableCameraLanes{model_};
    ModelAccountFacts accountFacts{model_};
    ModelSessionLedger sessionLedger{model_};
    ModelModePauses modePauses{model_};
    ModelSessionReservations reservations{model_};
    ModelHostState hostState{model_};
    ModelDeviceRows deviceRows{model_};
    ModelCableRoutes cableRoutes{model_};
    ModelNetworkStarts networkStarts{model_};
    ModelResumeAttempts resumeAttempts{model_};
    ModelDisplayEditors displayEditors{model_};
    ModelLinkProofs linkProofs{model_};
    ModelPeerFeatures peerFeatures{model_};
    ModelScreenAccess screenAccess{model_};
    ModelCableSleep cableSleep{model_};
    ModelCameraRepair cameraRepair{model_};
    ModelCablePhones cablePhones{model_};
    ModelCableRouteOwners cableRouteOwners{model_};
    ModelCableOrchestration cableOrchestration{model_};
};

}  // namespace tandril
