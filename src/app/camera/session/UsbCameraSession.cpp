#include "UsbCameraSession.h"

#include <chrono>
#include <cmath>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "CameraReceiveWorker.h"
#include "app/camera/protocol/CameraUSBProtocol.h"
#include "app/camera/receive/CameraReceiveAdapter.h"
#include "app/camera/receive/CameraVideoDecoder.h"
#include "app/camera/usb/CameraUSBChannel.h"
#include "app/usb/CableTransportController.h"
#include "platform/dispatch/MainQueue.h"
#include "secure-frame/PairingSecret.h"

namespace tandril {

namespace {

using Message = CameraControlMessage;
using State = CameraControlState;

constexpr Seconds usbTickInterval = 0.1;
constexpr Seconds preflightLimit = 10;
constexpr Seconds gatePoll = 0.05;

const char* const timeoutText = "USB Camera preparation or peer progress timed out. Start a new request.";
const char* const endedText = "USB Camera connection ended. Start a new request and confirm on Android.";

std::string failureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const UsbCameraFailure& error) {
        return error.what();
    } catch (const CameraDecoderAvailabilityError&) {
        return "The Mac video decoder is unavailable. USB Camera stopped.";
    } catch (const CameraReceiverError& error) {
        if (error.failure() == CameraReceiverFailure::output) return CameraSession::outputStalledText;
        return "Mac camera decoding failed. USB Camera stopped.";
    } catch (const CameraSocketError& error) {
        if (error.failure() == CameraSocketFailure::timeout) return timeoutText;
    } catch (...) {
    }
    return endedText;
}

// The lane bootstrap: the marker and bootstrap record out, the phone's ready marker back, then
// the record channel's handshake on the same socket.
std::shared_ptr<CameraUSBChannel> connectLane(UsbCameraLane& lane, const PairingSecret& secret,
                                              const CameraControlBinding& binding,
                                              const std::shared_ptr<CameraSocketCancellation>& cancellation,
                                              const std::function<void(const std::string&)>& state) {
    auto taken = lane.take(uptimeNow() + CameraUSBProtocol::connectSeconds);
    if (!taken) throw UsbCameraFailure("The camera lane on this cable isn’t ready. Stop the mode and start the camera again.");
    Fd socket = std::move(*taken);
    const auto cancelled = [&cancellation] { return cancellation->stopped(); };
    Seconds preparationAt = 0;
    try {
        const CameraUSBBootstrap bootstrap{crypto::SecretBytes(secret.bytes()), binding};
        const crypto::SecretBytes encoded = bootstrap.encoded();
        crypto::SecretBytes record;
        record.resize(CameraUSBProtocol::marker.size() + encoded.size());
        std::copy(CameraUSBProtocol::marker.begin(), CameraUSBProtocol::marker.end(), record.mutableView().begin());
        std::copy(encoded.view().begin(), encoded.view().end(),
                  record.mutableView().begin() + CameraUSBProtocol::marker.size());
        UsbCameraLane::write(socket.get(), record.view(), uptimeNow() + CameraUSBProtocol::connectSeconds, cancelled);
        preparationAt = uptimeNow();
        state("Choose a camera and allow camera access on Android. Capture stays off until Start camera.");
        const Bytes ready = UsbCameraLane::read(socket.get(), CameraUSBProtocol::ready.size(),
                                                preparationAt + CameraUSBProtocol::preparationSeconds, cancelled);
        if (!std::equal(ready.begin(), ready.end(), CameraUSBProtocol::ready.begin(), CameraUSBProtocol::ready.end()))
            throw CameraSocketError(CameraSocketFailure::invalidFrame);
    } catch (...) {
        ::shutdown(socket.get(), SHUT_RDWR);
        throw;  // the socket closes with its holder
    }
    const Seconds readyAt = uptimeNow();
    return CameraUSBChannel::authenticate(socket.release(), secret, binding, preparationAt, readyAt, cancellation);
}

}  // namespace

void CameraUSBBootstrapGate::record(const std::string& line, Seconds at) {
    std::lock_guard hold(lock_);
    if (stopped_ || !std::isfinite(at) || at < launched_) return;
    if (line == awaitingConsentLine) {
        if (!preparation_) preparation_ = at;
    } else if (line == readyLine) {
        if (preparation_ && !ready_ && at >= *preparation_) ready_ = at;
    }
}

void CameraUSBBootstrapGate::cancel() {
    std::lock_guard hold(lock_);
    stopped_ = true;
}

std::optional<std::pair<Seconds, Seconds>> CameraUSBBootstrapGate::snapshot(Seconds now) {
    std::lock_guard hold(lock_);
    if (stopped_) throw CameraSocketError(CameraSocketFailure::transport);
    if (!std::isfinite(now) || now < launched_ || now - launched_ >= CameraUSBProtocol::bridgeSeconds)
        throw CameraSocketError(CameraSocketFailure::timeout);
    if (preparation_ && now - *preparation_ >= CameraUSBProtocol::preparationSeconds)
        throw CameraSocketError(CameraSocketFailure::timeout);
    if (!preparation_ || !ready_) return std::nullopt;
    if (now - *ready_ >= CameraUSBProtocol::authenticationSeconds) throw CameraSocketError(CameraSocketFailure::timeout);
    return std::make_pair(*preparation_, *ready_);
}

struct UsbCameraSession::WorkerInputs {
    std::weak_ptr<UsbCameraSession> session;
    CameraControlBinding binding;
    std::shared_ptr<CameraSocketCancellation> cancellation;
    CameraOutputFactory makeOutput;
    Queue* main;
    std::shared_ptr<UsbCameraLane> lane;
};

std::shared_ptr<UsbCameraSession> UsbCameraSession::create(std::optional<std::string> targetID,
                                                           std::optional<std::string> phoneKey,
                                                           Environment environment) {
    CableTransportController::Environment cable;
    cable.main = environment.main;
    auto transport = CableTransportController::create(CableTransportController::defaultExecutable(),
                                                      std::move(targetID), cable);
    auto binding = freshCameraBinding();
    auto factory = cameraSinkFactory(std::move(phoneKey), binding);
    return create(std::move(binding), Cable{std::move(transport)}, std::move(factory), std::move(environment));
}

std::shared_ptr<UsbCameraSession> UsbCameraSession::create(std::shared_ptr<UsbCameraLane> lane,
                                                           std::optional<std::string> phoneKey,
                                                           Environment environment) {
    auto binding = freshCameraBinding();
    auto factory = cameraSinkFactory(std::move(phoneKey), binding);
    return create(std::move(binding), Lane{std::move(lane)}, std::move(factory), std::move(environment));
}

std::shared_ptr<UsbCameraSession> UsbCameraSession::create(CameraControlBinding binding, Carrier carrier,
                                                           CameraOutputFactory makeOutput, Environment environment) {
    return std::make_shared<UsbCameraSession>(Private{}, std::move(binding), std::move(carrier), std::move(makeOutput),
                                              std::move(environment));
}

UsbCameraSession::UsbCameraSession(Private, CameraControlBinding binding, Carrier carrier,
                                   CameraOutputFactory makeOutput, Environment environment)
    : binding_(std::move(binding)),
      carrier_(std::move(carrier)),
      makeOutput_(std::move(makeOutput)),
      main_(environment.main ? *environment.main : static_cast<Queue&>(MainQueue::shared())),
      clock_(environment.clock ? std::move(environment.clock) : [] { return uptimeNow(); }) {}

UsbCameraSession::~UsbCameraSession() {
    // Nothing can take a dropped session's results any more, so its worker is ended too.
    timer_.reset();
    if (gate_) gate_->cancel();
    cancellation_->cancel();
    if (worker_.joinable()) worker_.join();
}

CableTransportController* UsbCameraSession::cable() const {
    if (const auto* own = std::get_if<Cable>(&carrier_)) return own->transport.get();
    return nullptr;
}

bool UsbCameraSession::helperLive() const {
    auto* transport = cable();
    return transport && transport->hasLiveProcesses();
}

std::int64_t UsbCameraSession::cameraRevision() const { return channel_ ? channel_->cameraRevision() : 1; }

Seconds UsbCameraSession::now() const { return clock_(); }

void UsbCameraSession::report(const std::string& text) {
    if (onState) onState(text);
}

void UsbCameraSession::start() {
    if (workerActive_ || stopping_ || finished_) return;
    workerActive_ = true;
    preflightAt_ = now();
    report("Checking the installed camera extension before requesting Android access…");
    std::weak_ptr<UsbCameraSession> weak = weak_from_this();
    auto fire = [weak] {
        if (auto self = weak.lock()) self->tick();
    };
    main_.async(fire);
    timer_ = main_.every(usbTickInterval, fire);
    WorkerInputs inputs{weak, binding_, cancellation_, makeOutput_, &main_, nullptr};
    if (const auto* riding = std::get_if<Lane>(&carrier_)) inputs.lane = riding->lane;
    worker_ = std::thread([inputs = std::move(inputs)]() mutable { work(std::move(inputs)); });
}

void UsbCameraSession::tick() {
    if (!stopping_ && preflight_ && now() - preflightAt_ >= preflightLimit)
        stop("Camera output preparation timed out. Waiting for owned resources to stop.");
    finishIfQuiescent();
}

void UsbCameraSession::stop(const std::string& text) {
    if (stopping_) return;
    stopping_ = true;
    terminalText_ = text;
    if (gate_) gate_->cancel();
    cancellation_->cancel();
    if (auto* transport = cable()) transport->stop();
    report(workerActive_ || helperLive() ? std::string("Stopping USB Camera…") : text);
    finishIfQuiescent();
}

void UsbCameraSession::finishIfQuiescent() {
    if (!stopping_ || workerActive_ || cleanupFailed_ || helperLive() || finished_) return;
    finished_ = true;
    timer_.reset();
    if (auto* transport = cable()) {
        transport->onCameraMilestone = nullptr;
        transport->onFailure = nullptr;
    }
    report(terminalText_);
    if (onFinish) onFinish();
}

bool UsbCameraSession::switchCamera() {
    if (!canSwitch()) return false;
    try {
        channel_->requestSwitch();
        return true;
    } catch (...) {
        return false;
    }
}

std::string UsbCameraSession::peerErrorText(std::uint8_t code) {
    switch (code) {
    case 1: return "Android camera permission or visible consent ended. Start a new USB Camera request.";
    case 2: return "The selected Android camera does not support this Camera profile.";
    case 3: return "Another Android session owns the camera.";
    case 5: return "Android camera capture or encoding failed.";
    case 8: return "Android rejected the USB Camera protocol. Update both devices and start a new request.";
    case 9: return "Android camera preparation or peer progress timed out.";
    default: return "Android ended this USB Camera session. Start a new request and confirm on Android.";
    }
}

void UsbCameraSession::arm(const std::shared_ptr<CameraUSBBootstrapGate>& gate, std::uint16_t port,
                           const PairingSecret& secret) {
    if (stopping_ || cancellation_->stopped()) {
        gate->cancel();
        return;
    }
    preflight_ = false;
    gate_ = gate;
    auto* transport = cable();
    transport->onCameraMilestone = [gate](const std::string& line, double at) { gate->record(line, at); };
    std::weak_ptr<UsbCameraSession> weak = weak_from_this();
    transport->onFailure = [weak](const std::string&) {
        if (auto self = weak.lock()) self->stop("USB Camera connection ended. Check the cable and start a new request.");
    };
    try {
        const CameraUSBBootstrap bootstrap{crypto::SecretBytes(secret.bytes()), binding_};
        const crypto::SecretBytes encoded = bootstrap.encoded();
        transport->armCamera(port, encoded.view());
    } catch (...) {
        stop("USB Camera helper is unavailable. Rebuild both devices and try again.");
        return;
    }
    transport->listenerReady();
    report("Allow USB access, choose a camera and allow camera access on Android. Capture stays off until Start camera.");
}


void UsbCameraSession::work(WorkerInputs in) {
    Queue& main = *in.main;
    const auto weak = in.session;
    // A block for the main queue that does nothing once the session is gone or stopping.
    auto onMain = [&main, weak](std::function<void(UsbCameraSession&)> block) {
        main.async([weak, block = std::move(block)] {
            auto self = weak.lock();
            if (!self || self->stopping_) return;
            block(*self);
        });
    };

    std::shared_ptr<CameraFrameOutput> output;
    std::unique_ptr<CameraReceiveAdapter> adapter;
    std::shared_ptr<CameraUSBChannel> channel;
    std::optional<std::string> failure;
    try {
        in.cancellation->check();
        try {
            output = CameraSinkLog::opening(in.makeOutput);
        } catch (...) {
            throw UsbCameraFailure(
                "Camera extension unavailable or producer admission rejected. Enable Mac camera from Tandril first.");
        }
        // Each picture is read, opened, decoded and queued here: on a loaded machine a thread of
        // normal priority waits for a core between those steps.
        output->raiseFeedingThread();
        in.cancellation->check();
        const auto session = cameraSessionID(in.binding.sessionBytes(), in.binding.generation());
        adapter = std::make_unique<CameraReceiveAdapter>(CameraPacket::mode, session, output,
                                                         std::make_unique<CameraSequenceOrder>(session));
        const PairingSecret secret = PairingSecret::random();
        if (in.lane) {
            onMain([](UsbCameraSession& self) { self.preflight_ = false; });
            channel = connectLane(*in.lane, secret, in.binding, in.cancellation, [onMain](const std::string& text) {
                onMain([text](UsbCameraSession& self) { self.report(text); });
            });
        } else {
            CameraSocketListener listener(in.cancellation, true);
            auto gate = std::make_shared<CameraUSBBootstrapGate>(uptimeNow());
            main.async([weak, gate, port = listener.port(), secret] {
                auto self = weak.lock();
                if (!self) {
                    gate->cancel();
                    return;
                }
                self->arm(gate, port, secret);
            });
            std::optional<std::pair<Seconds, Seconds>> milestones;
            while (!milestones) {
                in.cancellation->check();
                milestones = gate->snapshot(uptimeNow());
                if (!milestones) std::this_thread::sleep_for(std::chrono::duration<double>(gatePoll));
            }
            const auto [preparation, ready] = *milestones;
            const int fd = listener.acceptDescriptor(
                std::min(preparation + CameraUSBProtocol::preparationSeconds, ready + CameraUSBProtocol::authenticationSeconds));
            channel = CameraUSBChannel::authenticate(fd, secret, in.binding, preparation, ready, in.cancellation);
        }
        onMain([channel](UsbCameraSession& self) {
            self.channel_ = channel;
            if (auto* transport = self.cable()) transport->authenticated(MacTransportPreference::cable);
            self.report("Starting the camera on Android…");
        });

        bool firstFrames = true;
        for (bool running = true; running;) {
            in.cancellation->check();
            const auto record = channel->receive();
            if (!record) continue;
            if (const auto* packet = std::get_if<CameraPacket>(&record->content)) {
                const CameraPacketBody body = adapter->acceptAuthenticatedPlaintext(encodeCameraPacket(*packet));
                if (std::holds_alternative<CameraAccessUnit>(body)) {
                    channel->framesSubmitted();
                    if (firstFrames) {
                        firstFrames = false;
                        onMain([](UsbCameraSession& self) {
                            self.capturing_ = true;
                            self.report(usbCameraFramesText(self.cameraName));
                        });
                    }
                } else if (std::holds_alternative<CameraEnd>(body)) {
                    running = false;
                } else if (std::holds_alternative<CameraErrorReport>(body)) {
                    throw UsbCameraFailure("Android camera capture ended with an error.");
                }
                continue;
            }
            const auto& message = std::get<CameraControlMessage>(record->content);
            if (const auto* status = std::get_if<Message::Status>(&message.body)) {
                if (status->state == State::error) throw UsbCameraFailure(peerErrorText(status->code));
                if (status->state == State::stopped) running = false;
            } else if (std::holds_alternative<Message::Cancel>(message.body)) {
                running = false;
            }
        }
    } catch (...) {
        failure = failureText(std::current_exception());
    }

    const bool drained = channel ? channel->finish() : true;
    if (adapter) adapter->close();
    if (output) output->close();
    in.cancellation->finish();
    const bool cleanupFailed = !drained || (output && output->closeFailed());
    channel.reset();
    main.async([weak, cleanupFailed, failure] {
        if (auto self = weak.lock()) self->workerFinished(cleanupFailed, failure);
    });
}

void UsbCameraSession::workerFinished(bool cleanupFailed, std::optional<std::string> failure) {
    // Posting this was the worker's last act.
    if (worker_.joinable()) worker_.join();
    workerActive_ = false;
    cleanupFailed_ = cleanupFailed;
    channel_.reset();
    capturing_ = false;
    if (!stopping_) stop(failure ? *failure : cameraOffText(cameraName));
    if (cleanupFailed_) report("Camera cleanup could not be confirmed. Quit Tandril before starting another camera.");
    finishIfQuiescent();
}

}  // namespace tandril
