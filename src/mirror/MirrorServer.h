#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mirror/MirrorConnection.h"
#include "mirror/MirrorConsumers.h"
#include "mirror/MirrorControlPolicies.h"
#include "mirror/MirrorPeerWatch.h"
#include "mirror/MirrorRoutePolicy.h"
#include "mirror/input/MirrorInput.h"
#include "mirror/input/MirrorInputBuffer.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/SerialQueue.h"
#include "secure-frame/Handshake.h"
#include "secure-frame/PairingSecret.h"
#include "secure-frame/SecureFrameCodec.h"

namespace tandril::mirror {

// Which split-screen layout the device reports; the window owns the parsed form. The server only
// says when the layout is unknown again (a reset display) or passes the raw frame on.
struct MirrorSplitLayoutReport {
    bool unknown = true;
    Bytes frame;  // the 0x78 frame when not unknown
};

// The mirror helper's session server: the listener, admission under the route policy, the secure
// handshake, the frame reader and dispatcher, the outbound controls, peer liveness, lock state and
// the graceful stop. Its state lives on its serial queue; callbacks to the window run on `main`.
class MirrorServer : public std::enable_shared_from_this<MirrorServer> {
public:
    // What the process gives the server besides the secret; every field has the process default.
    struct Setup {
        Queue* main = nullptr;                      // the main queue (required)
        std::optional<std::string> routePolicy;     // CORVANE_ROUTE_POLICY
        std::optional<std::string> port;            // CORVANE_PORT
        bool managed = false;                       // --secret-stdin
        bool micOnly = false;                       // CORVANE_MIC_ONLY == "1"
        std::shared_ptr<UserDefaults> defaults;     // the helper's standard defaults
        std::shared_ptr<MirrorVideoConsumer> decoder;
        std::shared_ptr<MirrorAudioConsumer> audio;
        std::shared_ptr<MirrorMicConsumer> mic;
        std::shared_ptr<MirrorPasteboard> pasteboard;
        std::shared_ptr<MirrorMediaControls> media;
        Clock* clock = nullptr;                     // uptime for stamps and deadlines
        // Each peer's whole handshake, under the lanes' admission rule: the phone's takes milliseconds.
        double handshakeTimeout = 3.0;
        // Takes the setup from this process's environment and command line.
        static Setup fromProcess(Queue& main, bool managed);
    };

    // Audio packets the consumer may have waiting before the server stops reading from the phone.
    static constexpr int audioBacklog = 32;

    static std::shared_ptr<MirrorServer> make(PairingSecret secret, Setup setup,
                                              std::function<void(int, int)> dimensions,
                                              std::function<void(const MirrorInputPresentation&)> inputStatus,
                                              std::function<void(const std::string&)> status);
    ~MirrorServer();
    MirrorServer(const MirrorServer&) = delete;
    MirrorServer& operator=(const MirrorServer&) = delete;

    // Throws MirrorRoutePolicyError, MirrorPortError or net::NetError before any listener exists.
    void start();

    // Main queue callbacks, set after creation.
    std::function<void(const MirrorSplitLayoutReport&)> onSplitLayout;
    std::function<void(bool)> onAudioAvailable;
    std::function<void(bool)> onSoundSwitch;

    // Main thread: one input command of the given input session; true when it was queued.
    bool submitInput(ByteView command, std::uint64_t session);
    void discardPendingInput();
    void setAudioMuted(bool muted, bool remember = true);
    void requestAndroidMediaPause(std::string reason, bool broadcast);

    // Any thread; the stop runs on the server queue.
    void requestGracefulStop();
    // Any thread but the server queue: closes the microphone feed and returns after it.
    void closeMic();

    // Runs `work` on the server queue and waits (tests and benchmarks look at its state this way).
    void syncOnQueue(const std::function<void()>& work);
    std::optional<std::uint16_t> listeningPort() const;

    static const std::string& selfPID();
    // Servers not yet destroyed (a server let go on its own queue is destroyed on the main queue).
    static std::atomic<int>& liveServers();

private:
    MirrorServer(PairingSecret secret, Setup setup);
    using ConnectionPtr = std::shared_ptr<MirrorConnection>;

    void update(std::string text);
    void accept(const ConnectionPtr& connection, const Handshake& handshake);
    // A peer the admission refused, with the hello bytes it sent: told as the handshake failures were.
    void handshakeRefused(LaneRefusal why, const Bytes& hello);
    // Whether what a peer that has not proved itself did may show in the window: only under the
    // cable policy, where every peer is this user's own cable helper, and only while no proven
    // session is up. Anyone on the network may send a hello; what they did changes nothing the
    // person sees.
    bool unprovenPeersShow() const;
    void authenticated(const ConnectionPtr& connection, const Handshake& handshake);
    void activate(const ConnectionPtr& connection);
    void disconnected(const ConnectionPtr& connection, const std::string& message);
    void resetDisplayOnMain();

    void receiveHeader(const ConnectionPtr& connection, const std::shared_ptr<SecureFrameCodec>& codec);
    void dispatch(const ConnectionPtr& connection, const std::shared_ptr<SecureFrameCodec>& codec,
                  MirrorConnection::FrameRead read);
    void reject(const ConnectionPtr& connection);
    // The plaintext is `buffer` from `offset` on (the opened frame, not copied).
    void handle(Bytes buffer, std::size_t offset, double receivedAt, std::function<void()> completion);
    void handleOnMain(ByteView frame);
    // Runs `work` on the main queue and reads the next frame only after it: one frame at a time
    // waits there, so a phone cannot pile frames up faster than the main queue takes them.
    void onMainThenRead(const ConnectionPtr& connection, const std::shared_ptr<SecureFrameCodec>& codec,
                        std::function<void()> work);
    void resumeReading(const ConnectionPtr& connection, const std::shared_ptr<SecureFrameCodec>& codec);
    void receiveAudio(const ConnectionPtr& connection, const std::shared_ptr<SecureFrameCodec>& codec,
                      MirrorAudioPacket packet);
    void audioTakenIn();
    void writeClipboard(const std::string& text);

    void resetInputSession();
    void publishInputState();
    void pumpInput();

    void resetAudio();
    void sendAudioChoice(bool on);
    void sendAudioControl(bool enabled, std::uint8_t codec);
    void sendSealed(const Bytes& plaintext);
    void updateNowPlaying(bool active);

    void sendLiveness(const Bytes& frame, const ConnectionPtr& connection,
                      const std::shared_ptr<SecureFrameCodec>& codec, std::uint64_t generation);
    void acknowledgeTwoWay(const ConnectionPtr& connection, const std::shared_ptr<SecureFrameCodec>& codec);
    void peerLost(const ConnectionPtr& connection);
    void resetConnectionState();

    MirrorPeerWatch& peer();
    double now() const;

    std::unique_ptr<SerialQueue> queue_;
    std::shared_ptr<MirrorQueueRef> queueRef_;  // what connection threads post through
    Queue& main_;
    Setup setup_;
    std::shared_ptr<MirrorVideoHandOff> videoHandOff_;  // from setup_.decoder; offered on the server queue
    PairingSecret secret_;
    std::function<void(int, int)> dimensions_;
    std::function<void(const MirrorInputPresentation&)> inputStatus_;
    std::function<void(const std::string&)> status_;

    std::unique_ptr<MirrorListener> listener_;
    ConnectionPtr connection_;
    MirrorRoutePolicy routePolicy_ = MirrorRoutePolicy::automatic;
    std::shared_ptr<SecureFrameCodec> reverseCodec_;
    MirrorLivenessOfferPolicy liveness_;
    std::uint64_t livenessGeneration_ = 0;
    bool stoppingMirror_ = false;
    MirrorLockStatePolicy lockState_;
    bool livenessAcknowledged_ = false;
    std::unique_ptr<MirrorPeerWatch> peer_;
    double heartbeatInterval_ = MirrorLivenessOfferPolicy::interval;
    Deadline heartbeat_;

    std::optional<MirrorInputCapability> inputCapability_;
    std::optional<MirrorInputFeatures> inputFeatures_;
    std::pair<double, double> inputGeometry_{0, 0};
    std::uint64_t inputSession_ = 0;
    std::mutex inputLock_;
    MirrorInputBuffer inputBuffer_;
    bool inputPumpScheduled_ = false;

    int audioWaiting_ = 0;  // packets handed to the audio consumer and not yet taken in
    // The read held back while too many audio packets wait.
    std::optional<std::pair<ConnectionPtr, std::shared_ptr<SecureFrameCodec>>> heldForAudio_;
    std::optional<std::uint8_t> audioCodec_;
    bool audioMuted_ = false;
    std::optional<bool> phoneSoundSwitch_;
    bool remoteHandlersInstalled_ = false;  // main queue only
};

}  // namespace tandril::mirror
