#include "app/usb/CableTransportController.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "app/files/FileWire.h"
#include "platform/common/BigEndian.h"
#include "platform/common/Fd.h"
#include "platform/dispatch/MainQueue.h"

namespace tandril {

namespace fs = std::filesystem;

namespace {

constexpr double distantPast = -1e300;

const char* pairFlag(int mode) {
    switch (mode) {
    case 5: return "--pair-camera-stdin";
    case 4: return "--pair-files-stdin";
    case 3: return "--pair-flow-stdin";
    case 1: return "--pair-mirror-stdin";
    default: return "--pair-extend-stdin";
    }
}

bool isStreamEvent(const std::string& line, int mode) {
    return line == "QVUSB ready" || line == "QVUSB connected mode=" + std::to_string(mode) ||
           line == "QVUSB files-awaiting-consent" || line == "QVUSB disconnected" ||
           line == "QVUSB camera-awaiting-consent" || line == "QVUSB camera-ready" ||
           line == "QVUSB android-not-answering";
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Reads one stream run's merged output until the output state says stop; lines go to `deliver`.
void readStream(int outputFd, const std::shared_ptr<CableBridgeOutputState>& output,
                const std::function<void(std::vector<std::string>)>& deliver) {
    int wake[2];
    const bool haveWake = ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0;
    Fd wakeRead(haveWake ? wake[0] : -1), wakeWrite(haveWake ? wake[1] : -1);
    if (haveWake) output->attachWake(wakeWrite.get());
    output->attachOutput(outputFd);
    TransportOutputBuffer buffer;
    std::uint8_t chunk[4096];
    while (!output->shouldStopReading(uptimeNow())) {
        pollfd fds[2] = {{outputFd, POLLIN, 0}, {wakeRead.get(), POLLIN, 0}};
        const int ready = ::poll(fds, haveWake ? 2 : 1, output->pollTimeoutMs(uptimeNow()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) continue;
        if ((fds[0].revents & POLLNVAL) || (haveWake && (fds[1].revents & POLLNVAL))) break;
        const bool outputEvent = fds[0].revents & (POLLIN | POLLERR | POLLHUP);
        if (haveWake && fds[1].revents != 0) {
            std::uint8_t drop;
            while (::read(wakeRead.get(), &drop, 1) == 1) {
            }
            if ((fds[1].revents & (POLLERR | POLLHUP)) && !outputEvent) break;
        }
        if (outputEvent) {
            if (!output->beginRead()) break;
            const ssize_t got = ::read(outputFd, chunk, sizeof chunk);
            if (got <= 0) {
                output->endRead();
                if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                break;
            }
            auto lines = buffer.append(ByteView(chunk, static_cast<std::size_t>(got)));
            if (!lines.empty()) deliver(std::move(lines));
            output->endRead();
        }
    }
    auto rest = buffer.finish();
    if (!rest.empty() && output->beginRead()) {
        deliver(std::move(rest));
        output->endRead();
    }
    output->detachOutput();
    output->detachWake();
}

}  // namespace

std::shared_ptr<CableTransportController> CableTransportController::create(std::string executable,
                                                                           std::optional<std::string> targetID,
                                                                           Environment environment) {
    return std::make_shared<CableTransportController>(std::move(executable), std::move(targetID),
                                                      std::move(environment));
}

CableTransportController::CableTransportController(std::string executable, std::optional<std::string> targetID,
                                                   Environment environment)
    : executable_(std::move(executable)),
      targetID_(std::move(targetID)),
      main_(environment.main ? *environment.main : MainQueue::shared()),
      monitors_(environment.monitors ? std::move(environment.monitors) : udev::kernelUsbAttachMonitors()),
      watchdogTimeout_(environment.watchdogTimeout) {}

CableTransportController::~CableTransportController() {
    // Owned processes are killed and their threads joined as the handles go.
    if (monitor_) monitor_->cancel();
    timers_.clear();
    safetyTimer_.reset();
    if (bridgeOutput_) bridgeOutput_->cancel();
}

std::string CableTransportController::defaultExecutable() {
    std::error_code ec;
    const auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "Contents/Helpers/cable_agent";
    return (exe.parent_path().parent_path() / "Helpers" / "cable_agent").string();
}

bool CableTransportController::executableUsable() const {
    return !executable_.empty() && executable_.front() == '/' && ::access(executable_.c_str(), X_OK) == 0 &&
           fs::is_regular_file(executable_);
}

void CableTransportController::update(const std::string& text) {
    status_ = text;
    if (onChange) onChange(text);
}

void CableTransportController::fail(SessionCause cause, const std::string& text) {
    failureCause_ = cause;
    if (onFailure) onFailure(text);
}

void CableTransportController::later(double delay, std::function<void(CableTransportController&)> work) {
    const auto id = nextTimer_++;
    std::weak_ptr<CableTransportController> weak = weak_from_this();
    timers_.emplace(id, main_.after(delay, [weak, id, work = std::move(work)] {
        auto self = weak.lock();
        if (!self) return;
        auto keep = std::move(self->timers_[id]);  // the running work stays alive until it returns
        self->timers_.erase(id);
        work(*self);
    }));
}

bool CableTransportController::hasLiveProcesses() {
    if (bridge_ && bridge_->running()) return true;
    if (detector_ && detector_->running()) return true;
    for (auto& process : retiring_)
        if (process->running()) return true;
    return false;
}

bool CableTransportController::bridgeRunning() { return bridge_ && bridge_->running(); }

void CableTransportController::wipeSecrets() {
    if (muxControl_) muxControl_->wipe();
    muxControl_.reset();
    pairingSecret_.clear();
    fileBootstrap_.clear();
}

void CableTransportController::pruneRetiring() {
    std::erase_if(retiring_, [](const Process& process) { return !process->running(); });
}

void CableTransportController::stop() {
    wipeSecrets();
    ++generation_;
    if (bridgeOutput_) bridgeOutput_->cancel();
    bridgeOutput_.reset();
    stopWatching();
    if (detector_) {
        retiring_.push_back(detector_);
        terminateOwnedTransportProcess(detector_, main_);
    }
    if (bridge_) {
        retiring_.push_back(bridge_);
        terminateOwnedTransportProcess(bridge_, main_);
    }
    pruneRetiring();
    detector_.reset();
    bridge_.reset();
    helperReady_ = false;
    authenticatedRoute_.reset();
    attemptedBridge_ = false;
    tunnelConnected_ = false;
    cableDetected_ = false;
    nextDetection_ = distantPast;
    candidateCount_.reset();
    if (onCandidatesChanged) onCandidatesChanged(std::nullopt);
    devices_.clear();
    if (onDevicesChanged) onDevicesChanged(devices_);
    update("Cable bridge stopped.");
}

void CableTransportController::arm(int mode, int port, MacTransportPreference preference, ByteView pairingSecret,
                                   std::optional<USBMuxControlRoute> muxControl) {
    stop();
    mode_ = mode;
    port_ = port;
    preference_ = preference;
    if (mode >= 1 && mode <= 5) pairingSecret_ = crypto::SecretBytes(pairingSecret);
    if (muxControl) {
        const bool modeTakesRoute = mode == 1 || mode == 2 || (mode == 3 && muxControl->soundPort != 0);
        if (modeTakesRoute && preference == MacTransportPreference::cable && targetID_ && pairingSecret_.size() == 32) {
            muxControl_ = std::move(muxControl);
        } else {
            muxControl->wipe();
            pairingSecret_.clear();
            fail(SessionCause::cableFailed, "Secure USB Files setup is incomplete. Restart this mode.");
            return;
        }
    }
    if (preference == MacTransportPreference::wifi) {
        update("Wi-Fi selected. Cable bridge is off.");
    } else if (executableUsable()) {
        update("Checking for a supported Android cable connection\u2026");
        watchUSB();
    } else {
        update("Cable helper is missing. Rebuild the Mac app.");
    }
}

void CableTransportController::armFiles(int port, ByteView pairingSecret, ByteView bootstrapJSON) {
    if (pairingSecret.size() != 32 || bootstrapJSON.empty() || bootstrapJSON.size() > 4096 || !executableUsable())
        throw FileTransferFailure(1, "Invalid Files cable bootstrap");
    arm(4, port, MacTransportPreference::cable, pairingSecret);
    crypto::SecretBytes bootstrap;
    bootstrap.resize(4 + bootstrapJSON.size());
    storeBigEndian<std::uint32_t>(bootstrap.mutableView().data(), static_cast<std::uint32_t>(bootstrapJSON.size()));
    std::copy(bootstrapJSON.begin(), bootstrapJSON.end(), bootstrap.mutableView().begin() + 4);
    fileBootstrap_ = std::move(bootstrap);
}

void CableTransportController::armCamera(int port, ByteView encoded) {
    if (encoded.size() < 36) throw CameraTransportFailure();
    if (port < 1024 || port > 65535 || !executableUsable()) throw CameraTransportFailure();
    arm(5, port, MacTransportPreference::cable, encoded.first(32));
    fileBootstrap_ = crypto::SecretBytes(encoded.subspan(32));
}

void CableTransportController::listenerReady() {
    helperReady_ = true;
    launchBridgeIfReady();
}

void CableTransportController::launchBridgeIfReady() {
    pruneRetiring();
    if (preference_ == MacTransportPreference::wifi || !helperReady_ || !cableDetected_ || bridge_ ||
        attemptedBridge_ || authenticatedRoute_)
        return;
    if (!retiring_.empty()) {
        const int captured = generation_;
        later(0.5, [captured](CableTransportController& self) {
            if (self.generation_ == captured) self.launchBridgeIfReady();
        });
        return;
    }
    attemptedBridge_ = true;
    process::SpawnOptions options;
    options.executable = executable_;
    options.arguments = {"stream", "--mode", std::to_string(mode_), "--port", std::to_string(port_)};
    if (targetID_) options.arguments.insert(options.arguments.end(), {"--device-id", *targetID_});
    const bool carriesSecret =
        pairingSecret_.size() == 32 && ((mode_ >= 1 && mode_ <= 3) || ((mode_ == 4 || mode_ == 5) && !fileBootstrap_.empty()));
    if ((mode_ == 3 || mode_ == 4 || mode_ == 5) && !carriesSecret) {
        fail(SessionCause::cableFailed, "Cable setup is incomplete.");
        return;
    }
    if (carriesSecret) {
        options.arguments.emplace_back(pairFlag(mode_));
        if (muxControl_) {
            auto route = muxControl_->arguments();
            options.arguments.insert(options.arguments.end(), route.begin(), route.end());
        }
    }
    options.input = carriesSecret ? process::StandardInput::pipe : process::StandardInput::null;
    options.output = process::StandardOutput::pipeMerged;

    const int captured = generation_;
    Process process;
    try {
        process = CableProcess::spawn(options);
    } catch (const process::ProcessError& error) {
        launchFailure(error.what());
        return;
    }
    auto output = std::make_shared<CableBridgeOutputState>(captured, process.get());
    bridge_ = process;
    bridgeOutput_ = output;

    auto watchdog = HelperWatchdog::create(watchdogTimeout_);
    watchdog->setOnHung([output] { output->record("QVUSB error helper-hung"); });

    std::weak_ptr<CableTransportController> weak = weak_from_this();
    std::weak_ptr<CableProcess> weakProcess = process;
    Queue& main = main_;
    process->watchExit([watchdog, output, weak, weakProcess, &main](process::ExitStatus) {
        watchdog->cancel();
        output->exited(uptimeNow());
        auto finish = [weak, weakProcess, output] {
            auto self = weak.lock();
            auto held = weakProcess.lock();
            if (self && held) self->finishBridge(held, output);
        };
        main.async(finish);
        // The drain re-check: a pipe that something else still holds open must not hold the result back.
        main.async([weak, finish] {
            if (auto self = weak.lock()) self->later(CableBridgeOutputState::drainInterval, [finish](auto&) { finish(); });
        });
    });
    watchdog->watch(process->pid());

    const int mode = mode_;
    auto cameraMilestone = mode == 5 ? onCameraMilestone : nullptr;
    const int outputFd = process->child().outputFd();
    process->adoptThread(std::thread([outputFd, output, watchdog, weak, weakProcess, &main, mode, cameraMilestone,
                                      captured, carriesSecret] {
        readStream(outputFd, output, [&](std::vector<std::string> lines) {
            for (auto& line : lines) {
                if (watchdog->receive(line, "QVUSB")) continue;
                if (!output->acceptsEvents()) return;
                output->record(line);
                if (!isStreamEvent(line, mode)) continue;
                if (cameraMilestone && (line == "QVUSB camera-awaiting-consent" || line == "QVUSB camera-ready"))
                    cameraMilestone(line, uptimeNow());
                main.async([weak, weakProcess, captured, line, carriesSecret] {
                    auto self = weak.lock();
                    auto held = weakProcess.lock();
                    if (self && held) self->handleEvent(captured, held, line, carriesSecret);
                });
            }
        });
        // The reader counts as done on the main queue, behind the events it queued there: a finish
        // the tool's exit queued earlier must not end the run before those events are taken.
        main.async([weak, weakProcess, output] {
            output->readerFinished();
            auto self = weak.lock();
            auto held = weakProcess.lock();
            if (self && held) self->finishBridge(held, output);
        });
    }));

    if (carriesSecret) {
        bool written = process->child().writeInput(pairingSecret_.view());
        if (written && (mode_ == 4 || mode_ == 5)) written = process->child().writeInput(fileBootstrap_.view());
        if (written && muxControl_) {
            crypto::SecretBytes tokens(muxControl_->stdinTokens());
            written = process->child().writeInput(tokens.view());
        }
        process->child().closeInput();
        wipeSecrets();
        if (!written) {
            output->bootstrapFailure();
            terminateOwnedTransportProcess(process, main_);
            return;
        }
    }
    later(mode_ == 4 || mode_ == 5 ? 250.0 : 130.0, [captured, weakProcess, output](CableTransportController& self) {
        auto held = weakProcess.lock();
        if (self.generation_ != captured || !held || self.bridge_ != held || self.tunnelConnected_ || !held->running())
            return;
        output->timeout();
        terminateOwnedTransportProcess(held, self.main_);
    });
    update("Preparing cable. Unlock Android and allow USB accessory access if asked (up to 120 seconds).");
    if (onProgress) onProgress({StartProgress::Kind::awaitingAccessory});
}

void CableTransportController::launchFailure(const std::string& reason) {
    wipeSecrets();
    cableLog().notice("Tandril USB bridge launch failed: " + reason);
    update("Could not start the cable bridge. Rebuild the Mac app, then restart the mode.");
    fail(SessionCause::macHelperFailed, status_);
}

void CableTransportController::handleEvent(int generation, const Process& process, const std::string& line,
                                           bool carriesSecret) {
    if (generation != generation_ || bridge_ != process) return;
    const std::string connected = "QVUSB connected mode=" + std::to_string(mode_);
    if (line == "QVUSB ready" && mode_ != 5 && onProgress)
        onProgress({StartProgress::Kind::accessoryReady, mode_ == 1});
    if (line == connected && onProgress) onProgress({StartProgress::Kind::tunnelUp});
    // A callback above may have stopped the run.
    if (generation != generation_ || bridge_ != process) return;
    if (line == "QVUSB ready" && mode_ != 5) {
        if (!carriesSecret) update("Cable ready. Enter the pairing code on Android; not connected yet.");
        else if (mode_ == 1) update("Cable ready. Unlock Android and tap Start now when it asks to share (within 2 minutes).");
        else update("Cable ready. Keep Android unlocked while it connects.");
    } else if (line == connected) {
        tunnelConnected_ = true;
        update("Cable tunnel ready; waiting for encrypted authentication.");
    } else if (line == "QVUSB files-awaiting-consent" && mode_ == 4) {
        update("Sending to Android. It saves to Downloads \u203A Tandril.");
    } else if (line == "QVUSB android-not-answering") {
        update("Tandril on Android isn't answering over the cable. Trying a fresh cable connection\u2026");
    } else if (line == "QVUSB disconnected") {
        tunnelConnected_ = false;
        update("Cable disconnected. Stop and restart the mode to reconnect.");
    }
}

void CableTransportController::finishBridge(const Process& process,
                                            const std::shared_ptr<CableBridgeOutputState>& output) {
    if (bridge_ != process || bridgeOutput_ != output) return;
    auto text = output->complete(generation_, bridge_.get(), uptimeNow());
    if (!text) return;
    retiring_.push_back(bridge_);  // joined once it is gone; it has exited already
    bridge_.reset();
    bridgeOutput_.reset();
    pruneRetiring();
    tunnelConnected_ = false;
    update(*text);
    fail(output->completedCause(), *text);
}

void CableTransportController::authenticated(MacTransportPreference route) {
    authenticatedRoute_ = route;
    std::string text;
    if (route == MacTransportPreference::wifi) {
        if (bridgeOutput_) bridgeOutput_->cancel();
        bridgeOutput_.reset();
        if (bridge_) {
            retiring_.push_back(bridge_);
            terminateOwnedTransportProcess(bridge_, main_);
            bridge_.reset();
        }
        tunnelConnected_ = false;
        if (preference_ == MacTransportPreference::wifi) text = "Connected over Wi-Fi. Cable remains off.";
        else if (cableDetected_) text = "Cable detected for the next session. This session stays on Wi-Fi.";
        else text = "This session is on Wi-Fi. A new cable will be used next session.";
    } else {
        text = "Cable session authenticated. Disconnecting the cable ends this session.";
    }
    update(text);
}

void CableTransportController::finishAfterHelper(double within, std::function<void()> completion) {
    finishCheck(generation_, main_.clock().now() + within, std::move(completion));
}

void CableTransportController::finishCheck(int captured, double deadline, std::function<void()> completion) {
    if (generation_ != captured) {
        if (completion) completion();  // another stop already happened: no second one
    } else if (!bridgeRunning() || main_.clock().now() >= deadline) {
        stop();
        if (completion) completion();
    } else {
        later(0.05, [captured, deadline, completion = std::move(completion)](CableTransportController& self) {
            self.finishCheck(captured, deadline, completion);
        });
    }
}

void CableTransportController::finishAfterHelperBlocking(double within) {
    const double deadline = uptimeNow() + within;
    while (bridgeRunning() && uptimeNow() < deadline) sleepMs(20);
    shutdown();
}

void CableTransportController::shutdown() {
    stop();
    const double deadline = uptimeNow() + 2.0;
    auto anyRunning = [this] {
        for (auto& process : retiring_)
            if (process->running()) return true;
        return false;
    };
    while (anyRunning() && uptimeNow() < deadline) sleepMs(20);
    for (auto& process : retiring_)
        if (process->running()) process->sendSignal(SIGKILL);
}

}  // namespace tandril
