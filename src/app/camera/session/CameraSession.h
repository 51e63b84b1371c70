#pragma once
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/camera/media/CameraMediaSockets.h"
#include "app/camera/session/CameraTexts.h"
#include "app/camera/protocol/CameraControlLease.h"
#include "app/camera/receive/CameraFrameOutput.h"
#include "platform/dispatch/Queue.h"

namespace tandril {

// Opens the place decoded frames go; any thread; throws when it cannot.
using CameraOutputFactory = std::function<std::shared_ptr<CameraFrameOutput>()>;

// The time of the latest access unit the receive worker accepted, shared with the session's tick.
class CameraReceiveProgress {
public:
    void frame(Seconds at);
    std::optional<Seconds> snapshot() const;

private:
    mutable std::mutex lock_;
    std::optional<Seconds> latest_;
};

// The receive worker's own failure: a camera failure code and, when it has one, the sentence that
// replaces the code's own.
class CameraWorkerFailure : public std::runtime_error {
public:
    explicit CameraWorkerFailure(std::uint8_t code, std::optional<std::string> text = std::nullopt);
    std::uint8_t code() const { return code_; }
    const std::optional<std::string>& text() const { return text_; }

private:
    std::uint8_t code_;
    std::optional<std::string> text_;
};

// Opening a camera frame output, with a log line when it fails.
struct CameraSinkLog {
    // Empty until the model sets it (on the main queue, before any camera starts).
    static std::function<void(const std::string&)>& record();
    // Runs the factory; a failure is logged as "sink open failed: <what>" and rethrown unchanged.
    static std::shared_ptr<CameraFrameOutput> opening(const CameraOutputFactory& factory);
};

// The factory of a camera run: the virtual camera sink serving the phone `key` (its fingerprint),
// else the default device's sink without a key, on a PipeWire connection of its own. Throws
// CameraDiscoveryFailure's error (CameraDiscoveryError) or the writer's CameraWireError.
CameraOutputFactory cameraSinkFactory(std::optional<std::string> key, CameraControlBinding binding);

// A fresh binding: random request and session identifiers and a generation from 1 to 2^32 - 1.
CameraControlBinding freshCameraBinding();

// A discovery failure as an error, so the worker can word it.
class CameraDiscoveryError : public std::runtime_error {
public:
    enum class Case { unavailable = 0, ambiguous = 1, invalidProperty = 2 };
    explicit CameraDiscoveryError(Case which);
    Case which() const { return which_; }

private:
    Case which_;
};

// One run of a phone's camera as this computer's camera over the local network: control messages
// on the device's control channel through `send`, media on a connection of its own that the
// receive worker listens for, authenticates and decodes into the frame output. Every way out goes
// through one ending (the first wins) and one final step that tells the owner once. Main queue.
class CameraSession : public std::enable_shared_from_this<CameraSession> {
public:
    using Send = std::function<void(const CameraControlMessage&)>;
    using ClockFunction = std::function<Seconds()>;

    static constexpr const char* outputStalledText =
        "The Mac camera stopped taking frames. Close and reopen the camera app, then Try Again.";

    // A run for a control channel: a fresh binding and the virtual camera sink of the channel's
    // fingerprint. Throws CameraControlError when the binding cannot be made.
    static std::shared_ptr<CameraSession> create(CameraControlChannel channel, Send send, Queue* main = nullptr);
    // `main` null: the process's main queue; `clock` empty: the system uptime.
    static std::shared_ptr<CameraSession> create(CameraControlBinding binding, CameraControlChannel channel, Send send,
                                                 CameraOutputFactory makeOutput, ClockFunction clock = {},
                                                 Queue* main = nullptr);
    ~CameraSession();
    CameraSession(const CameraSession&) = delete;
    CameraSession& operator=(const CameraSession&) = delete;

    // The sentence of a failure code.
    static std::string errorText(std::uint8_t code);

    void start(bool scheduleTimer = true);
    void receive(const CameraControlMessage& message, const CameraControlChannel& from);
    bool switchCamera();
    void fail(std::uint8_t code, bool notifyPeer = true);
    void stop(std::uint8_t reason = 1, bool notifyPeer = true);
    // One step of the timer; the owner calls it only when it started without one.
    void tick();

    std::function<void(const std::string&)> onState;
    std::function<void()> onFinish;
    std::string peerName = "Android";
    // The camera device a camera app lists for this run (the placeholder until the owner says).
    std::string cameraName = placeholderCameraName;

    const CameraControlBinding& binding() const { return binding_; }
    const CameraControlChannel& channel() const { return channel_; }
    bool started() const { return started_; }
    bool workerActive() const { return workerActive_; }
    bool stopping() const { return stopping_; }
    bool finished() const { return finished_; }
    bool authenticated() const { return authenticated_; }
    bool firstFrame() const { return firstFrame_; }
    bool failed() const { return failed_; }
    bool cleanupUnconfirmed() const { return cleanupUnconfirmed_; }
    CameraControlState status() const { return status_; }
    const std::string& terminalText() const { return terminalText_; }
    // The lease once the run has finished.
    std::optional<CameraControlLeasePolicy> closedPolicy() const;
    bool canStop() const { return !stopping_; }
    bool capturing() const { return firstFrame_ && !stopping_; }

    struct Private {};
    CameraSession(Private, CameraControlBinding binding, CameraControlChannel channel, Send send,
                  CameraOutputFactory makeOutput, ClockFunction clock, Queue& main);

private:
    friend class CameraReceiveWorker;

    void beginWorker();
    void publishStatus();
    void end(const std::string& text, std::optional<std::uint8_t> code, std::uint8_t reason, bool notifyPeer);
    void finish();
    void report(const std::string& text);
    void failWithLease();

    // The worker's events, on the main queue.
    void secretReady(std::uint16_t port, const crypto::SecretBytes& secret);
    void workerAuthenticated();
    void workerHello(Seconds at);
    void workerFirstFrame(Seconds at);
    void workerEnded(bool cleanupUnconfirmed, std::optional<std::uint8_t> code, std::optional<std::string> text);

    const CameraControlBinding binding_;
    const CameraControlChannel channel_;
    const Send send_;
    const CameraOutputFactory makeOutput_;
    const ClockFunction clock_;
    Queue& main_;
    CameraControlLeasePolicy policy_;
    const std::shared_ptr<CameraSocketCancellation> cancellation_ = std::make_shared<CameraSocketCancellation>();
    const std::shared_ptr<CameraReceiveProgress> progress_ = std::make_shared<CameraReceiveProgress>();
    std::optional<Deadline> timer_;
    bool started_ = false;
    bool workerActive_ = false;
    bool stopping_ = false;
    bool finished_ = false;
    bool authenticated_ = false;
    bool firstFrame_ = false;
    Seconds lastStatus_ = -std::numeric_limits<Seconds>::infinity();
    CameraControlState status_ = CameraControlState::connecting;
    std::string terminalText_ = "Camera stopped.";
    bool failed_ = false;
    bool cleanupUnconfirmed_ = false;
    std::thread worker_;
};

}  // namespace tandril
