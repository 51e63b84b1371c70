#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "extend/helper/DisplayRequest.h"
#include "extend/helper/ExtendSecureBridge.h"
#include "extend/helper/StreamMetrics.h"
#include "extend/helper/VideoAdmission.h"
#include "platform/crypto/Crypto.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/net/Socket.h"
#include "secure-frame/LaneAdmission.h"

namespace tandril::extend {

// Which peers may begin the handshake, from CORVANE_ROUTE_POLICY: a cable reaches the helper
// through the cable agent's loopback relay, so loopback means cable.
enum class ExtendRoutePolicy { automatic, wifi, cable };
std::optional<ExtendRoutePolicy> extendRoutePolicy(const char* value);
bool extendRouteAllows(ExtendRoutePolicy policy, std::optional<bool> peerIsLoopback);
// The status text of a refusal: one line, at most 512 bytes, else "Display setup failed.".
std::string extendRefusalLine(const std::string& error);

// The network half of the extend stream: the listener under the route policy, the lane handshake
// per candidate, admission of the device's display request, one installed connection at a time
// under a generation, its reader, the one send path, the heartbeat, and the quiesce and finish
// that end the stream. With `retirementRequested` set (a display of its own, one device per
// process) every loss of the device retires the whole session; without it (the Mac's own screen) a
// new device may connect after one leaves and replaces one still installed.
class ExtendStreamer {
public:
    using StatusLine = std::function<void(const std::string& body)>;
    using ConfigureDisplay = std::function<std::optional<std::string>(const DisplayRequest&)>;
    using SendConfiguration = std::function<void(int width, int height)>;
    using ChangeGeometry = std::function<std::optional<std::string>(const DisplayGeometry&, const SendConfiguration&)>;

    ExtendStreamer(Queue& main, crypto::SecretBytes secret, StatusLine status);
    ~ExtendStreamer();
    ExtendStreamer(const ExtendStreamer&) = delete;
    ExtendStreamer& operator=(const ExtendStreamer&) = delete;

    // Set before startOnPort. configureDisplay and changeGeometry run on the accept thread (and
    // changeGeometry on a reader); retirementRequested on the main queue.
    ConfigureDisplay configureDisplay;
    ChangeGeometry changeGeometry;
    std::function<void()> retirementRequested;
    // Any thread (the send queue): the encoder's next unit must be an IDR, for a new connection or
    // after a loss.
    std::function<void()> keyframeNeeded;
    // The reader thread: each input payload of the installed connection; false ends the connection.
    std::function<bool(ByteView payload)> handleInput;
    // The send queue: the connection that sent input is gone (held buttons are let go).
    std::function<void()> inputEnded;
    // Whether input is injected, as the configuration packet tells the device.
    std::atomic<bool> inputEnabled{false};

    // Main queue, once. Opens the listener and starts the accept loop and the heartbeat.
    bool startOnPort(std::uint16_t port);
    std::uint16_t boundPort() const { return port_; }
    // The capture thread: a video packet of access unit `sequence` for the installed connection.
    // False when admission refused it (the next unit then must be an IDR).
    bool sendVideo(std::uint64_t sequence, bool idr, Bytes packet);
    // The encoder's thread: access unit `sequence` failed or came out unusable, so the next one
    // must be an IDR; or the encoder skipped its picture on purpose, which costs nothing more.
    void dropEncoded(std::uint64_t sequence);
    void skipEncoderInput(std::uint64_t sequence);
    // Any thread: whether a still picture must keep going out again as a key frame, because the
    // installed connection still waits for one (or `keyframePending`, the encoder's own request).
    bool needsIdleKeyframe(bool keyframePending);
    // Any thread: more than one access unit waits to be sent, so a new picture should wait.
    bool pipelineBusy();
    // Set by startOnPort: the Wi-Fi route, where the encoder's rate follows the sends.
    bool adaptiveRoute() const { return adaptiveRoute_; }
    // The video sends since the last call: how many, their time and their bytes.
    struct SendWindow {
        std::uint64_t sends = 0, sendUs = 0, bytes = 0;
    };
    SendWindow takeSendWindow();
    // The send path's and the admission's half of a metrics reading; the encoder adds its own.
    StreamMetrics metrics();
    // Any thread.
    void requestRetirement();
    void beginQuiesce();
    // Tears everything down off the main queue and reports on it; a second call reports false at once.
    void finish(std::function<void(bool ok)> completion);

private:
    struct Connection {
        std::shared_ptr<net::Fd> socket;
        std::shared_ptr<ExtendSecureBridge> bridge;
        std::uint64_t generation = 0;
    };

    void acceptLoop(ExtendRoutePolicy policy);
    // A peer that proved the secret: its display request, read by `deadline`, and the rest.
    void admit(net::Fd socket, std::shared_ptr<ExtendSecureBridge> bridge, bool loopback, Seconds deadline);
    void install(net::Fd socket, std::shared_ptr<ExtendSecureBridge> bridge, DisplayRequest request, bool loopback);
    void readLoop(Connection connection, DisplayRequest request);
    void readerExit(std::uint64_t generation);
    // Send queue: joins the reader thread `id` once its connection has ended.
    void reapReader(std::thread::id id);
    void sendPacket(ByteView plaintext);
    void scheduleRefresh(std::uint64_t generation, std::uint32_t serial);
    // Send queue: a refresh whose time came starts, unless a bootstrap still runs.
    void serviceRefresh(std::uint64_t generation);
    void encoderLost(std::uint64_t sequence, bool skipped);
    // After a loss while the connection streams: it waits for an IDR again, in a new epoch.
    void scheduleDroppedFrameRecovery();
    // While the connection waits for an IDR: the picture on screen is asked for again as a key
    // frame, at most three times per epoch, each given `bootstrapWait` to arrive.
    void scheduleBootstrap(std::uint64_t generation);
    void dropConnection();

    Queue& main_;
    crypto::SecretBytes secret_;
    StatusLine status_;
    SerialQueue sendQueue_{"dev.halcyra.extend.send"};
    net::Fd listener_;
    std::uint16_t port_ = 0;
    std::unique_ptr<LaneAdmission> laneAdmission_;  // made before the accept thread, stopped by quiesce
    std::thread acceptThread_;
    Deadline heartbeat_;
    std::atomic<bool> finishing_{false};
    std::atomic<bool> adaptiveRoute_{false};
    std::atomic<std::uint64_t> windowSends_{0}, windowSendUs_{0}, windowBytes_{0};
    std::atomic<std::uint64_t> sends_{0}, sendTotalUs_{0}, sendMaximumUs_{0}, sendStartedUs_{0};
    std::atomic<std::uint64_t> dequeued_{0}, enqueueAgeTotalUs_{0}, enqueueAgeMaximumUs_{0};
    std::atomic<std::uint64_t> staleClientFrames_{0}, admissionRejects_{0}, idrSent_{0};
    std::atomic<bool> finishStarted_{false};
    std::thread finisher_;  // the teardown finish runs, joined by the destructor

    // Send queue only.
    std::optional<Connection> client_;
    std::uint64_t generation_ = 0;
    std::optional<DisplayRequest> request_;  // accept thread only: the first admitted request
    std::atomic<int> width_{0}, height_{0};  // the size shown: set by admission and geometry updates

    // Which access units leave the encoder and which reach the installed connection.
    std::mutex admissionLock_;
    VideoAdmission admission_{4};
    VideoClient gate_;
    Deadline refreshTimer_;  // the scheduled refresh, under the admission lock
    bool recoveryCheckScheduled_ = false;  // under the admission lock
    Deadline bootstrapTimer_;  // send queue only: the running bootstrap's end

    std::mutex readersLock_;
    std::vector<std::thread> readers_;  // each joined by the send queue when its connection ends
};

}  // namespace tandril::extend
