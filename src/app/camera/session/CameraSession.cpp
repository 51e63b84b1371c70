#include "CameraSession.h"

#include <cmath>

#include "CameraReceiveWorker.h"
#include "app/camera/receive/CameraDiscovery.h"
#include "app/camera/receive/CameraSinkWriter.h"
#include "app/camera/protocol/CameraPacketCodec.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/pipewire/PipeWireConnection.h"

namespace tandril {

namespace {

using Message = CameraControlMessage;
using State = CameraControlState;

constexpr Seconds tickInterval = 0.25;
constexpr Seconds overallLimit = 120;

const char* const defaultErrorText = "Camera connection ended. Choose Try Again, or close and reopen the camera app.";

std::string discoveryWhat(CameraDiscoveryError::Case which) {
    switch (which) {
    case CameraDiscoveryError::Case::unavailable: return "unavailable";
    case CameraDiscoveryError::Case::ambiguous: return "ambiguous";
    case CameraDiscoveryError::Case::invalidProperty: return "invalidProperty";
    }
    return "unavailable";
}

}  // namespace

void CameraReceiveProgress::frame(Seconds at) {
    std::lock_guard hold(lock_);
    latest_ = at;
}

std::optional<Seconds> CameraReceiveProgress::snapshot() const {
    std::lock_guard hold(lock_);
    return latest_;
}

CameraWorkerFailure::CameraWorkerFailure(std::uint8_t code, std::optional<std::string> text)
    : std::runtime_error("camera worker failure " + std::to_string(code)), code_(code), text_(std::move(text)) {}

CameraDiscoveryError::CameraDiscoveryError(Case which) : std::runtime_error(discoveryWhat(which)), which_(which) {}

std::function<void(const std::string&)>& CameraSinkLog::record() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

std::shared_ptr<CameraFrameOutput> CameraSinkLog::opening(const CameraOutputFactory& factory) {
    try {
        return factory();
    } catch (const std::exception& error) {
        if (const auto& log = record()) {
            std::string line = "sink open failed: ";
            line += error.what();
            log(line);
        }
        throw;
    }
}

CameraOutputFactory cameraSinkFactory(std::optional<std::string> key, CameraControlBinding binding) {
    return [key = std::move(key), binding]() -> std::shared_ptr<CameraFrameOutput> {
        // Each frame's graph cycle runs on the connection's data thread: at real-time priority, a
        // busy machine does not hold it back.
        std::shared_ptr<pipewire::PipeWireConnection> connection = pipewire::PipeWireConnection::connect(
            "Tandril camera session", nullptr, 10, pipewire::PipeWireConnection::DataThread::realTime);
        if (!connection) throw CameraDiscoveryError(CameraDiscoveryError::Case::unavailable);
        // The phone's own device when it has one, else the default device without a key.
        std::optional<std::string> phoneKey;
        std::optional<CameraSinkEndpoint> endpoint;
        if (key) {
            const auto found = CameraDiscovery::findSink(*connection, key);
            if (const auto* sink = std::get_if<CameraSinkEndpoint>(&found)) {
                endpoint = *sink;
                phoneKey = key;
            }
        }
        if (!endpoint) {
            const auto found = CameraDiscovery::findSink(*connection, std::nullopt);
            if (const auto* failure = std::get_if<CameraDiscoveryFailure>(&found))
                throw CameraDiscoveryError(static_cast<CameraDiscoveryError::Case>(*failure));
            endpoint = std::get<CameraSinkEndpoint>(found);
        }
        const auto session = cameraSessionID(binding.sessionBytes(), binding.generation());
        return std::make_shared<CameraSinkWriter>(connection, *endpoint, session, phoneKey);
    };
}

CameraControlBinding freshCameraBinding() {
    std::uint32_t generation = 0;
    while (generation == 0) {
        const Bytes bytes = crypto::randomBytes(4);
        generation = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) |
                     std::uint32_t(bytes[3]);
    }
    return CameraControlBinding(Uuid::random(), Uuid::random(), generation);
}

std::shared_ptr<CameraSession> CameraSession::create(CameraControlChannel channel, Send send, Queue* main) {
    auto binding = freshCameraBinding();
    auto factory = cameraSinkFactory(channel.fingerprint, binding);
    return create(std::move(binding), std::move(channel), std::move(send), std::move(factory), {}, main);
}

std::shared_ptr<CameraSession> CameraSession::create(CameraControlBinding binding, CameraControlChannel channel,
                                                     Send send, CameraOutputFactory makeOutput, ClockFunction clock,
                                                     Queue* main) {
    if (!clock) clock = [] { return uptimeNow(); };
    return std::make_shared<CameraSession>(Private{}, std::move(binding), std::move(channel), std::move(send),
                                           std::move(makeOutput), std::move(clock),
                                           main ? *main : static_cast<Queue&>(MainQueue::shared()));
}

CameraSession::CameraSession(Private, CameraControlBinding binding, CameraControlChannel channel, Send send,
                             CameraOutputFactory makeOutput, ClockFunction clock, Queue& main)
    : binding_(binding),
      channel_(channel),
      send_(std::move(send)),
      makeOutput_(std::move(makeOutput)),
      clock_(std::move(clock)),
      main_(main),
      policy_(binding_, channel_, clock_(), CameraControlRole::mac) {}

CameraSession::~CameraSession() {
    // A run dropped mid-way still ends its worker: the token wakes it within a poll slice, and its
    // late events find no session.
    timer_.reset();
    cancellation_->cancel();
    if (worker_.joinable()) worker_.join();
}

std::string CameraSession::errorText(std::uint8_t code) {
    switch (code) {
    case 1: return "Camera permission or visible consent ended. Choose Try Again, or close and reopen the camera app.";
    case 2: return "The selected Android camera does not support 720p at 30 fps.";
    case 3: return "Another session already owns the camera.";
    case 5: return "Android camera capture or encoding failed.";
    case 6: return "The Mac video decoder is unavailable. Camera stopped.";
    case 7: return "Camera extension unavailable or producer admission rejected. Enable Mac camera from Tandril first.";
    case 8: return "Invalid camera session data. Choose Try Again, or close and reopen the camera app.";
    case 9: return "Camera preparation or connection timed out. Choose Try Again, or close and reopen the camera app.";
    case 10: return "Camera account access ended. Sign in again before starting.";
    default: return defaultErrorText;
    }
}

std::optional<CameraControlLeasePolicy> CameraSession::closedPolicy() const {
    if (!finished_) return std::nullopt;
    return policy_;
}

void CameraSession::report(const std::string& text) {
    if (onState) onState(text);
}

void CameraSession::start(bool scheduleTimer) {
    if (started_ || stopping_) return;
    started_ = true;
    send_(Message{Message::Prepare{binding_}});
    report("Connecting to the camera on Android…");
    if (!scheduleTimer) return;
    std::weak_ptr<CameraSession> weak = weak_from_this();
    auto fire = [weak] {
        if (auto self = weak.lock()) self->tick();
    };
    // The first firing is at once, then every 250 ms.
    main_.async(fire);
    timer_ = main_.every(tickInterval, fire);
}

void CameraSession::failWithLease() {
    fail(policy_.failureCode().value_or(CameraControlLeasePolicy::invalidSessionData), true);
}

void CameraSession::tick() {
    if (!started_ || stopping_) return;
    const auto phase = policy_.phase();
    if (phase == CameraControlPhase::hello || phase == CameraControlPhase::active) {
        if (const auto latest = progress_->snapshot()) (void)policy_.frame(*latest);
    }
    if (policy_.terminal()) {
        failWithLease();
        return;
    }
    const Seconds now = clock_();
    if (policy_.deadlineExpired(now)) {
        fail(CameraControlLeasePolicy::timedOut, true);
        return;
    }
    if (authenticated_ && now - lastStatus_ >= CameraControlLeasePolicy::republishInterval) publishStatus();
}

void CameraSession::receive(const CameraControlMessage& message, const CameraControlChannel& from) {
    if (!started_ || stopping_) return;
    const auto binding = message.binding();
    if (!binding || !policy_.matches(*binding, from)) return;
    if (std::holds_alternative<Message::Ready>(message.body)) {
        if (policy_.ready(clock_())) beginWorker();
        return;
    }
    if (const auto* status = std::get_if<Message::Status>(&message.body)) {
        if (!policy_.peerStatus(status->state, status->code, CameraControlRole::android, clock_())) {
            fail(CameraControlLeasePolicy::invalidSessionData, true);
            return;
        }
        switch (status->state) {
        case State::error: fail(status->code, false); break;
        case State::stopped: stop(1, false); break;
        case State::capturing:
            if (!firstFrame_) report("Android is capturing; waiting for a decoded camera frame.");
            break;
        case State::awaitingConsent:
            if (!policy_.readyReceived()) {
                std::string text = "Open Tandril on ";
                text += peerName;
                text += " to start the camera. It starts on its own if “Start without asking” is on.";
                report(text);
            }
            break;
        default: break;
        }
        return;
    }
    if (std::holds_alternative<Message::Cancel>(message.body)) {
        stop(1, false);
        return;
    }
    // Prepare, start and switch are the computer's own messages.
    fail(CameraControlLeasePolicy::invalidSessionData, true);
}

void CameraSession::beginWorker() {
    if (workerActive_) return;
    if (!policy_.beginConnection(clock_())) return;
    workerActive_ = true;
    status_ = State::connecting;
    publishStatus();
    report("Checking the installed camera extension…");
    CameraReceiveWorker::Inputs inputs{cancellation_,     makeOutput_, binding_, weak_from_this(), progress_,
                                       policy_.preparedAt() + overallLimit, &main_};
    if (worker_.joinable()) worker_.join();
    worker_ = std::thread([inputs = std::move(inputs)]() mutable { CameraReceiveWorker::run(std::move(inputs)); });
}

void CameraSession::publishStatus() {
    if (stopping_) return;
    lastStatus_ = clock_();
    send_(Message{Message::Status{binding_, status_, 0}});
}

bool CameraSession::switchCamera() {
    if (!capturing()) return false;
    send_(Message{Message::SwitchCamera{binding_}});
    return true;
}

void CameraSession::fail(std::uint8_t code, bool notifyPeer) { end(errorText(code), code, 3, notifyPeer); }

void CameraSession::stop(std::uint8_t reason, bool notifyPeer) {
    end(cameraOffText(cameraName), std::nullopt, reason, notifyPeer);
}

void CameraSession::end(const std::string& text, std::optional<std::uint8_t> code, std::uint8_t reason,
                        bool notifyPeer) {
    if (stopping_) return;
    stopping_ = true;
    terminalText_ = text;
    policy_.invalidate(code);
    failed_ = code.has_value();
    timer_.reset();
    cancellation_->cancel();
    if (notifyPeer) {
        if (code) send_(Message{Message::Status{binding_, State::error, *code}});
        else send_(Message{Message::Cancel{binding_, reason}});
    }
    report(workerActive_ ? std::string("Stopping camera…") : text);
    if (!workerActive_) finish();
}

void CameraSession::finish() {
    if (!stopping_ || workerActive_ || finished_ || cleanupUnconfirmed_) return;
    finished_ = true;
    timer_.reset();
    cancellation_->finish();
    policy_.quiesce();
    if (authenticated_) send_(Message{Message::Status{binding_, State::stopped, 0}});
    report(terminalText_);
    if (onFinish) onFinish();
}

void CameraSession::secretReady(std::uint16_t port, const crypto::SecretBytes& secret) {
    if (stopping_ || cancellation_->stopped()) return;
    send_(Message{Message::Start{binding_, port, secret}});
    report("Authenticating the camera connection…");
}

void CameraSession::workerAuthenticated() {
    if (stopping_) return;
    if (!policy_.authenticated(clock_())) {
        failWithLease();
        return;
    }
    authenticated_ = true;
    status_ = State::readyToStart;
    publishStatus();
    report("Starting the camera on Android…");
}

void CameraSession::workerHello(Seconds at) {
    if (stopping_) return;
    if (!policy_.hello(at)) failWithLease();
}

void CameraSession::workerFirstFrame(Seconds at) {
    if (stopping_) return;
    if (!policy_.frame(at)) {
        failWithLease();
        return;
    }
    firstFrame_ = true;
    status_ = State::framesSubmitted;
    publishStatus();
    report(cameraFramesText(cameraName));
}

void CameraSession::workerEnded(bool cleanupUnconfirmed, std::optional<std::uint8_t> code,
                                std::optional<std::string> text) {
    workerActive_ = false;
    // The worker's last act was posting this event.
    if (worker_.joinable()) worker_.join();
    if (cleanupUnconfirmed) {
        cleanupUnconfirmed_ = true;
        if (stopping_) send_(Message{Message::Status{binding_, State::error, 7}});
        else fail(7, true);
        terminalText_ = "Camera sink could not confirm a clean stop. Quit Tandril before trying again.";
        report(terminalText_);
    }
    if (!stopping_) {
        if (!code) stop(1, false);
        else end(text ? *text : errorText(*code), code, 3, true);
    }
    finish();
}

}  // namespace tandril
