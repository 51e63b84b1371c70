#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "app/camera/lane/UsbCameraLane.h"
#include "app/camera/session/CameraTexts.h"
#include "app/camera/media/CameraMediaSockets.h"
#include "app/camera/protocol/CameraControlCodec.h"
#include "app/camera/session/CameraSession.h"
#include "platform/dispatch/Queue.h"

namespace tandril {

class CableTransportController;
class CameraUSBChannel;

// A failure inside the cable camera worker that already knows the sentence to show.
class UsbCameraFailure : public std::runtime_error {
public:
    explicit UsbCameraFailure(const std::string& sentence) : std::runtime_error(sentence) {}
};

// The two camera milestones of one cable tool run and the deadlines of the bootstrap. Shared by
// the main queue, the tool's line reader and the session's worker; one lock.
class CameraUSBBootstrapGate {
public:
    static constexpr const char* awaitingConsentLine = "QVUSB camera-awaiting-consent";
    static constexpr const char* readyLine = "QVUSB camera-ready";

    explicit CameraUSBBootstrapGate(Seconds launched) : launched_(launched) {}

    void record(const std::string& line, Seconds at);
    void cancel();
    // (preparation, ready) once both are known, nothing while waiting; throws CameraSocketError:
    // `transport` once cancelled, `timeout` when a deadline has passed.
    std::optional<std::pair<Seconds, Seconds>> snapshot(Seconds now);

private:
    std::mutex lock_;
    std::optional<Seconds> preparation_;
    std::optional<Seconds> ready_;
    bool stopped_ = false;
    const Seconds launched_;
};

// One phone camera run over the cable: either its own cable tool run in camera mode, or the camera
// lane of a cable link that already runs. Authenticates the record channel, hands media to the
// receive pipeline and reports sentences; finishes only once its worker returned, its tool is gone
// and its clean-up was confirmed. Main queue.
class UsbCameraSession : public std::enable_shared_from_this<UsbCameraSession> {
public:
    struct Cable {
        std::shared_ptr<CableTransportController> transport;
    };
    struct Lane {
        std::shared_ptr<UsbCameraLane> lane;
    };
    using Carrier = std::variant<Cable, Lane>;

    // What the session runs on; tests replace the queue and the uptime clock the gate and the
    // preparation deadline read.
    struct Environment {
        Environment() {}
        Queue* main = nullptr;                      // null: the process's main queue
        std::function<Seconds()> clock;             // empty: the system uptime
    };

    static constexpr const char* offText = "Camera is off. It turns on when a camera app picks Tandril Camera.";

    // The own-run form for the cabled device `targetID`; throws when the binding cannot be made.
    static std::shared_ptr<UsbCameraSession> create(std::optional<std::string> targetID,
                                                    std::optional<std::string> phoneKey,
                                                    Environment environment = Environment());
    // The lane form on a cable link's camera lane.
    static std::shared_ptr<UsbCameraSession> create(std::shared_ptr<UsbCameraLane> lane,
                                                    std::optional<std::string> phoneKey,
                                                    Environment environment = Environment());
    static std::shared_ptr<UsbCameraSession> create(CameraControlBinding binding, Carrier carrier,
                                                    CameraOutputFactory makeOutput,
                                                    Environment environment = Environment());
    ~UsbCameraSession();
    UsbCameraSession(const UsbCameraSession&) = delete;
    UsbCameraSession& operator=(const UsbCameraSession&) = delete;

    void start();
    void stop(const std::string& text = offText);
    bool switchCamera();

    std::function<void(const std::string&)> onState;
    std::function<void()> onFinish;
    // The camera device a camera app lists for this run (the placeholder until the owner says).
    std::string cameraName = placeholderCameraName;

    const CameraControlBinding& binding() const { return binding_; }
    bool ridesLane() const { return std::holds_alternative<Lane>(carrier_); }
    // The own run's transport; null in the lane form.
    CableTransportController* cable() const;
    bool helperLive() const;
    bool canStop() const { return !stopping_; }
    bool isFinished() const { return finished_; }
    bool canSwitch() const { return capturing_ && !stopping_ && channel_ != nullptr; }
    std::int64_t cameraRevision() const;
    bool cleanupFailed() const { return cleanupFailed_; }
    bool workerActive() const { return workerActive_; }
    const std::string& terminalText() const { return terminalText_; }

    // The sentence of a phone status error code.
    static std::string peerErrorText(std::uint8_t code);

    struct Private {};
    UsbCameraSession(Private, CameraControlBinding binding, Carrier carrier, CameraOutputFactory makeOutput,
                     Environment environment);

private:
    void tick();
    void finishIfQuiescent();
    void report(const std::string& text);
    Seconds now() const;
    void arm(const std::shared_ptr<CameraUSBBootstrapGate>& gate, std::uint16_t port, const PairingSecret& secret);
    struct WorkerInputs;
    static void work(WorkerInputs inputs);
    void workerFinished(bool cleanupFailed, std::optional<std::string> failure);

    const CameraControlBinding binding_;
    const Carrier carrier_;
    const CameraOutputFactory makeOutput_;
    Queue& main_;
    const std::function<Seconds()> clock_;
    const std::shared_ptr<CameraSocketCancellation> cancellation_ = std::make_shared<CameraSocketCancellation>();
    std::shared_ptr<CameraUSBBootstrapGate> gate_;
    std::optional<Deadline> timer_;
    bool workerActive_ = false;
    bool stopping_ = false;
    bool finished_ = false;
    bool cleanupFailed_ = false;
    bool preflight_ = true;
    Seconds preflightAt_ = 0;
    std::string terminalText_ = offText;
    std::shared_ptr<CameraUSBChannel> channel_;
    bool capturing_ = false;
    std::thread worker_;
};

}  // namespace tandril
