#include "app/sessions/DeviceSession.h"
#include "app/sessions/HelperPerformanceRecords.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/common/Fd.h"
#include "platform/common/UnicodeCategories.h"
#include "platform/common/Utf8.h"
#include "platform/crypto/Crypto.h"
#include "platform/crypto/Uuid.h"
#include "platform/dispatch/Clock.h"
#include "app/display/ExternalDisplaySafetyPolicy.h"

namespace tandril {

namespace {

constexpr std::size_t maxStatusLine = 8192;
constexpr double startCheckSeconds = 20.0;
constexpr double cableNudgeSeconds = 12.0;
const char* const startTimeoutDetail = "The Mac could not start this mode. Check its permissions and try again.";
const char* const cableNudgeText =
    "Waiting for Android. Open Tandril on Android, and turn on Tandril Input if Android turned it off.";

std::string_view trimmed(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

std::string hex(const std::array<std::uint8_t, 32>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

}  // namespace

std::string_view statusPrefix(BridgeMode mode) {
    switch (mode) {
        case BridgeMode::mirror: return "QVMIRROR";
        case BridgeMode::flow: return "QVFLOW";
        case BridgeMode::display:
        case BridgeMode::remote: return "QVEXTEND";
    }
    return "QVEXTEND";
}

bool mirrorWindowCloseRequested(std::string_view line) { return line == "QVMIRROR close-request version=1"; }

std::string cleanedDeviceLabel(std::string_view label) {
    std::u32string kept;
    for (char32_t c : decodeUtf8Replacing(label)) {
        if (isControlOrFormat(c)) continue;
        if (kept.size() == 64) break;
        kept.push_back(c);
    }
    auto space = [](char32_t c) {
        return c == U' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
               (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
               c == 0x3000;
    };
    std::size_t from = 0, to = kept.size();
    while (from < to && space(kept[from])) ++from;
    while (to > from && space(kept[to - 1])) --to;
    return encodeUtf8(std::u32string_view(kept).substr(from, to - from));
}

const std::optional<std::array<std::uint8_t, 32>>& flowTransferSecret() {
    static const std::optional<std::array<std::uint8_t, 32>> secret = [] {
        std::array<std::uint8_t, 32> bytes{};
        if (crypto::randomBytes(MutableByteView(bytes.data(), bytes.size())) != 0)
            return std::optional<std::array<std::uint8_t, 32>>();
        return std::optional<std::array<std::uint8_t, 32>>(bytes);
    }();
    return secret;
}

std::function<std::string(BridgeMode)> SessionPlatform::helpersIn(std::string folder) {
    return [folder = std::move(folder)](BridgeMode mode) {
        switch (mode) {
            case BridgeMode::mirror: return folder + "/CorvaneMirror";
            case BridgeMode::flow: return folder + "/glide-agent";
            default: return folder + "/halcyra-extend-probe";
        }
    };
}

namespace {
const char* describe(SessionError::Kind kind) {
    switch (kind) {
        case SessionError::Kind::permission:
            return "External Display and Remote Mac need an X11 session or GNOME, which let Tandril record the screen. Log in with one, then try again.";
        case SessionError::Kind::accessibility: return "Duzu needs an X11 session that lets Tandril read and move the pointer. Log in with one, then start Duzu again.";
        case SessionError::Kind::random: return "Could not create a secure session. Try again.";
        case SessionError::Kind::usbMode: return "USB supports Duzu, Mirror and External Display.";
    }
    return "";
}
}  // namespace

SessionError::SessionError(Kind kind) : std::runtime_error(describe(kind)), kind_(kind) {}

SessionCause sessionCauseForStartError(const std::exception& error) {
    if (auto session = dynamic_cast<const SessionError*>(&error)) {
        switch (session->kind()) {
            case SessionError::Kind::permission: return SessionCause::screenRecording;
            case SessionError::Kind::accessibility: return SessionCause::accessibility;
            case SessionError::Kind::random: return SessionCause::macHelperFailed;
            case SessionError::Kind::usbMode: return SessionCause::unknown;
        }
    }
    return SessionCause::macHelperFailed;
}

// Shared by the reader and the waiter: whether the reader reached the end of the output, and the
// descriptor that tells the reader to give up (when the session goes while a child of the helper
// still holds the pipe open).
struct DeviceSession::OutputDone {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    bool reading = false;  // from a read of the output until what it read is handed to the queue
    Fd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

std::shared_ptr<DeviceSession> DeviceSession::create(BridgeMode mode, SessionChannel channel,
                                                     std::optional<std::string> requestId,
                                                     std::optional<std::string> deviceLabel, SessionPlatform platform,
                                                     Queue& queue) {
    return create(mode, std::move(channel), std::move(requestId), std::move(deviceLabel), std::nullopt,
                  std::move(platform), queue);
}

std::shared_ptr<DeviceSession> DeviceSession::create(BridgeMode mode, SessionChannel channel,
                                                     std::optional<std::string> requestId,
                                                     std::optional<std::string> deviceLabel,
                                                     std::optional<DisplayModeSelection> displaySelection,
                                                     SessionPlatform platform, Queue& queue) {
    std::shared_ptr<DeviceSession> session(new DeviceSession(mode, std::move(channel), std::move(requestId),
                                                             std::move(deviceLabel), std::move(platform), queue));
    if (mode == BridgeMode::display) session->displaySelection_ = std::move(displaySelection);
    return session;
}

std::shared_ptr<DeviceSession> DeviceSession::createOverCable(BridgeMode mode, std::shared_ptr<SessionCable> cable,
                                                              std::optional<CableMuxControl> usbMuxControl,
                                                              std::optional<std::string> deviceLabel,
                                                              std::optional<DisplayModeSelection> displaySelection,
                                                              SessionPlatform platform, Queue& queue) {
    std::shared_ptr<DeviceSession> session(
        new DeviceSession(mode, {}, std::nullopt, std::move(deviceLabel), std::move(platform), queue));
    session->cable_ = std::move(cable);
    session->usbMuxControl_ = std::move(usbMuxControl);
    if (mode == BridgeMode::display) session->displaySelection_ = std::move(displaySelection);
    return session;
}

std::shared_ptr<DeviceSession> DeviceSession::createSoundOver(std::shared_ptr<SessionSoundLane> soundLane,
                                                              std::optional<std::string> deviceLabel,
                                                              SessionPlatform platform, Queue& queue) {
    std::shared_ptr<DeviceSession> session(
        new DeviceSession(BridgeMode::mirror, {}, std::nullopt, std::move(deviceLabel), std::move(platform), queue));
    session->soundOnly = true;
    session->soundLane_ = std::move(soundLane);
    return session;
}

DeviceSession::DeviceSession(BridgeMode mode, SessionChannel channel, std::optional<std::string> requestId,
                             std::optional<std::string> deviceLabel, SessionPlatform platform, Queue& queue)
    : id_(Uuid::random().upper()),
      mode_(mode),
      channel_(std::move(channel)),
      requestId_(std::move(requestId)),
      deviceLabel_(std::move(deviceLabel)),
      platform_(std::move(platform)),
      queue_(queue),
      performanceDiagnosticsEnabled_([] {
          const char* value = std::getenv("PELLION_PERFORMANCE_DIAGNOSTICS");
          return value && std::string_view(value) == "1";
      }()) {}

void DeviceSession::recordPerformance(std::string_view line) {
    if (!performanceDiagnosticsEnabled_) return;
    if (mode_ == BridgeMode::mirror && mirrorPerformanceRecords_ < maxMirrorPerformanceRecords) {
        if (auto text = mirrorPerformanceRecord(line)) {
            ++mirrorPerformanceRecords_;
            record("mirror-performance", *text);
        }
    } else if ((mode_ == BridgeMode::display || mode_ == BridgeMode::remote) &&
               performanceRecords_ < maxExtendPerformanceRecords) {
        if (auto text = extendPerformanceRecord(line)) {
            ++performanceRecords_;
            record("extend-performance", *text);
        }
    }
}

DeviceSession::~DeviceSession() {
    startCheck_.reset();
    cableNudge_.reset();
    displayModeCheck_.reset();
    killTimer_.reset();
    mirrorStopCheck_.reset();
    retirementCheck_.reset();
    heldDisplayWatch_.reset();
    if (watchdog_) watchdog_->cancel();
    if (process_ && processRunning_ && mode_ == BridgeMode::display) {
        // Killed outright, the extend helper would leave its virtual display behind (X keeps a dead
        // client's output, and the screens stay moved aside for it): it gets the grace to retire it.
        process_->sendSignal(SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(platform_.terminateGrace);
        while (processRunning_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (process_ && processRunning_) process_->sendSignal(SIGKILL);
    // Nobody is left to read the helper's last lines: the reader stops at once.
    if (outputDone_ && outputDone_->wake) {
        std::uint64_t one = 1;
        (void)!::write(outputDone_->wake.get(), &one, sizeof one);
    }
    if (reader_.joinable()) reader_.join();
    if (waiter_.joinable()) waiter_.join();
    clearSecret();
    if (usbMuxControl_) usbMuxControl_->wipe();
}

bool DeviceSession::hasLiveProcess() const { return process_ && processRunning_; }

bool DeviceSession::retainsDisplayAdmission() const {
    return mode_ == BridgeMode::display && displayRetirement_ &&
           displayRetirement_->phase != DisplayRetirementGate::Phase::released;
}

double DeviceSession::now() const { return queue_.clock().now(); }

void DeviceSession::record(std::string_view category, std::string_view message) const {
    if (platform_.record) platform_.record(category, message);
}

void DeviceSession::state(const std::string& text, bool connected) const {
    if (onState) onState(text, connected);
}

void DeviceSession::displayError(const std::string& text) const {
    if (onDisplayError) onDisplayError(text);
}

DeviceSession::Launch DeviceSession::launchPlan() const {
    Launch plan;
    plan.executable = platform_.helperPath ? platform_.helperPath(mode_) : std::string();
    plan.arguments.push_back("--secret-stdin");
    if (mode_ == BridgeMode::display || mode_ == BridgeMode::remote) plan.arguments.push_back("--live");
    if (mode_ == BridgeMode::flow) {
        if (flowTransferSecret()) plan.arguments.push_back("--transfer-secret");
        plan.arguments.push_back("--shared-arrangement");
        if (flowComposition) plan.arguments.push_back("--composition");
        if (flowClipboard) plan.arguments.push_back("--clipboard");
        if (flowClipboard && flowCopySelection) plan.arguments.push_back("--copy-selection");
        if (flowSensitiveFields) plan.arguments.push_back("--sensitive-fields");
        if (flowDeviceEdges) plan.arguments.push_back("--device-edges");
        if (flowScrollPoints) plan.arguments.push_back("--scroll-points");
        if (flowTypingContinues) plan.arguments.push_back("--typing-continues");
    }
    auto& env = plan.environment;
    auto setOrUnset = [&env](const std::string& name, std::optional<std::string> value) {
        if (value) {
            env.set[name] = *value;
            env.unset.erase(name);
        } else {
            env.set.erase(name);
            env.unset.insert(name);
        }
    };
    setOrUnset("CORVANE_DISPLAY_LIFECYCLE_TOKEN",
               mode_ == BridgeMode::display ? std::optional<std::string>(Uuid::random().upper()) : std::nullopt);
    std::optional<std::string> selection;
    if (mode_ == BridgeMode::display && displaySelection_) selection = displaySelection_->json();
    setOrUnset("PELLION_DISPLAY_SELECTION", selection);
    setOrUnset("CORVANE_PORT", "0");
    setOrUnset("CORVANE_ROUTE_POLICY", overCable() ? "cable" : "wifi");
    // Over the network, the address the device proved itself from: the helper admits its first link
    // from there ahead of strangers.
    setOrUnset("TANDRIL_PROVEN_ADDRESS", overCable() ? std::nullopt : channel_.peerHost);
    setOrUnset("CORVANE_AUDIO_ONLY",
               mode_ == BridgeMode::mirror && soundOnly ? std::optional<std::string>("1") : std::nullopt);
    setOrUnset("CORVANE_MIC_ONLY", std::nullopt);
    setOrUnset("PELLION_MIC_SHM", std::nullopt);
    std::optional<std::string> label;
    if (mode_ == BridgeMode::mirror && deviceLabel_) {
        auto cleaned = cleanedDeviceLabel(*deviceLabel_);
        if (!cleaned.empty()) label = cleaned;
    }
    setOrUnset("CORVANE_DEVICE_LABEL", label);
    setOrUnset("CORVANE_CAPTURE_MAIN_DISPLAY",
               mode_ == BridgeMode::remote ? std::optional<std::string>("1") : std::nullopt);
    setOrUnset("CORVANE_UNSAFE_LAN_PREVIEW", std::nullopt);
    setOrUnset("CORVANE_UNSAFE_INPUT_PREVIEW", std::nullopt);
    setOrUnset("CORVANE_UNSAFE_USB_PREVIEW", std::nullopt);
    setOrUnset("CORVANE_DISPLAY_PUBLICATION_EVIDENCE", std::nullopt);
    return plan;
}

void DeviceSession::start() {
    ExternalDisplaySafetyPolicy::perform(mode_ == BridgeMode::display,
                                         ExternalDisplaySafetyPolicy::Operation::helperStart,
                                         platform_.externalDisplayClosed, [this] { launch(); });
}

// Each callback holds the session weakly and does nothing once it is stopping.
void DeviceSession::installTransportCallbacks() {
    std::weak_ptr<DeviceSession> weak = weak_from_this();
    if (soundLane_) {
        soundLane_->onEnded = [weak](CompanionEnd::Reason reason, std::optional<std::string> text) {
            auto self = weak.lock();
            if (!self || self->stopped_) return;
            if (!self->failureReason_) self->failureReason_ = reason;
            if (reason == CompanionEnd::Reason::androidError)
                self->peerEnded(SessionCause::peerEnded);
            else
                self->end(SessionCause::cableFailed, std::move(text));
        };
    }
    if (cable_) {
        cable_->onChange = [weak](const std::string& text) {
            auto self = weak.lock();
            if (!self || self->stopped_) return;
            self->state(text, false);
        };
        cable_->onProgress = [weak](SessionCable::Progress progress) {
            auto self = weak.lock();
            if (!self || self->stopped_) return;
            switch (progress.kind) {
                case SessionCable::Progress::Kind::accessoryReady:
                    if (self->onMilestone) self->onMilestone(StartWatchdog::Milestone::androidAnswered);
                    if (self->onAndroidWait) self->onAndroidWait(progress.servesMirror);
                    break;
                case SessionCable::Progress::Kind::awaitingAccessory:
                    if (self->accessoryPromptPossible && self->onAndroidWait) self->onAndroidWait(true);
                    break;
                case SessionCable::Progress::Kind::tunnelUp:
                    if (self->onMilestone) self->onMilestone(StartWatchdog::Milestone::mediaConnected);
                    break;
            }
        };
        cable_->onFailure = [weak](const std::string& text) {
            auto self = weak.lock();
            if (!self || self->stopped_) return;
            if (!self->failureReason_) self->failureReason_ = CompanionEnd::Reason::cable;
            self->end(self->cable_->failureCause().value_or(SessionCause::cableFailed), text);
        };
    }
}

void DeviceSession::launch() {
    if (cable_ && mode_ == BridgeMode::remote) throw SessionError(SessionError::Kind::usbMode);
    if (cable_ || soundLane_) installTransportCallbacks();
    if (mode_ == BridgeMode::display || mode_ == BridgeMode::remote) {
        if (!platform_.screenRecording()) throw SessionError(SessionError::Kind::permission);
        platform_.optionalAccessibility();
    } else if (mode_ == BridgeMode::flow) {
        if (!platform_.accessibility()) throw SessionError(SessionError::Kind::accessibility);
    }
    auto plan = launchPlan();
    if (mode_ == BridgeMode::flow)
        record("flow", std::string("helper start composition=") + (flowComposition ? "1" : "0") +
                           " clipboard=" + (flowClipboard ? "1" : "0"));

    std::array<std::uint8_t, 32> working{};
    struct WipeOnReturn {
        std::array<std::uint8_t, 32>& bytes;
        ~WipeOnReturn() { crypto::wipe(MutableByteView(bytes.data(), bytes.size())); }
    } wipeWorking{working};
    if (crypto::randomBytes(MutableByteView(working.data(), working.size())) != 0)
        throw SessionError(SessionError::Kind::random);
    secret_ = working;

    std::shared_ptr<DisplayStateEvidence> evidence;
    if (mode_ == BridgeMode::display || mode_ == BridgeMode::remote)
        evidence = platform_.makeEvidence ? platform_.makeEvidence(id_) : DisplayStateEvidence::create(id_);
    if (mode_ == BridgeMode::display && evidence)
        plan.environment.set["CORVANE_DISPLAY_PUBLICATION_EVIDENCE"] = evidence->publicationEvidenceFile().string();
    std::optional<std::string> lifecycleToken;
    if (auto token = plan.environment.set.find("CORVANE_DISPLAY_LIFECYCLE_TOKEN"); token != plan.environment.set.end())
        lifecycleToken = token->second;
    std::shared_ptr<PhysicalHDRGuard> hdrGuard;
    if (mode_ == BridgeMode::display)
        hdrGuard = platform_.makeHDRGuard ? platform_.makeHDRGuard() : PhysicalHDRGuard::create();

    process::SpawnOptions options;
    options.executable = plan.executable;
    options.arguments = plan.arguments;
    options.environment = plan.environment;
    options.input = process::StandardInput::pipe;
    options.output = process::StandardOutput::pipeMerged;
    auto watchdog = HelperWatchdog::create(platform_.watchdogTimeout);
    std::shared_ptr<process::ChildProcess> child;
    try {
        child = process::ChildProcess::spawn(options);
    } catch (...) {
        clearSecret();
        displayRetirement_.reset();
        throw;
    }
    displayEvidence_ = evidence;
    process_ = child;
    pid_ = child->pid();
    processRunning_ = true;
    appActivity_ = std::make_unique<SessionActivityToken>(
        "Tandril " + title(mode_) + " session",
        platform_.activities ? platform_.activities : ProcessActivities::standard());
    watchdog_ = watchdog;
    watchdog_->watch(pid_);
    std::weak_ptr<DeviceSession> weak = weak_from_this();
    if (mode_ == BridgeMode::flow && cable_) {
        cableNudge_ = queue_.after(cableNudgeSeconds, [weak] {
            auto self = weak.lock();
            if (!self || self->stopped_ || self->authenticated_) return;
            self->state(cableNudgeText, false);
        });
    }
    if (mode_ == BridgeMode::display && lifecycleToken) displayRetirement_.emplace(*lifecycleToken, std::nullopt);
    auto done = std::make_shared<OutputDone>();
    outputDone_ = done;
    reader_ = std::thread(
        [this, child, evidence, lifecycleToken, done] { readOutput(child, evidence, lifecycleToken, done); });
    waiter_ = std::thread([this, child, evidence, hdrGuard, done] { awaitExit(child, evidence, hdrGuard, done); });

    Bytes input(working.begin(), working.end());
    if (mode_ == BridgeMode::flow && flowTransferSecret())
        input.insert(input.end(), flowTransferSecret()->begin(), flowTransferSecret()->end());
    bool written = child->writeInputAndClose(input);
    crypto::wipe(MutableByteView(input.data(), input.size()));
    if (!written) {
        clearSecret();
        // External Display retires its virtual display the regular way.
        if (mode_ == BridgeMode::display)
            end(SessionCause::macHelperFailed);
        else if (hasLiveProcess())
            terminateHelper();
        throw process::ProcessError(EPIPE, "could not hand the session secret to the helper");
    }

    state("Starting " + title(mode_) + "\u2026", false);
    if (!onMilestone) {
        startCheck_ = queue_.after(startCheckSeconds, [weak] {
            auto self = weak.lock();
            if (!self || self->sentStart_ || self->stopped_ || !self->process_) return;
            if (!self->failureReason_) self->failureReason_ = CompanionEnd::Reason::startTimeout;
            self->end(SessionCause::macHelperFailed, std::string(startTimeoutDetail));
        });
    }
}

// The reader thread: gives the raw output to the display evidence, keeps External Display's
// lifecycle and listening lines apart (at most 256 bytes each), and cuts the output into trimmed
// lines of at most 8192 bytes (longer ones are dropped whole, and so is an unterminated end).
// The watchdog takes the alive lines; the rest go to the queue, one hop per read, lifecycle lines
// first.
void DeviceSession::readOutput(std::shared_ptr<process::ChildProcess> child,
                               std::shared_ptr<DisplayStateEvidence> evidence,
                               std::optional<std::string> lifecycleToken, std::shared_ptr<OutputDone> done) {
    std::weak_ptr<DeviceSession> weak = weak_from_this();
    const std::string tag(statusPrefix(mode_));
    const bool display = mode_ == BridgeMode::display;
    auto watchdog = watchdog_;
    Queue& queue = queue_;
    DisplayLifecycleLineBuffer lifecycle;
    std::string pending;
    bool discarding = false;
    std::vector<char> buffer(64 * 1024);
    auto deliver = [&](std::vector<std::string> owned, std::vector<std::string> lines) {
        if (lines.empty() && owned.empty()) return;
        queue.async([weak, owned = std::move(owned), lines = std::move(lines), lifecycleToken] {
            for (const auto& line : owned) {
                auto self = weak.lock();
                if (!self) return;
                self->deliverLifecycle(line, lifecycleToken);
            }
            for (const auto& line : lines) {
                auto self = weak.lock();
                if (!self) return;
                self->receive(line);
            }
        });
    };
    auto take = [&](std::string_view raw, std::vector<std::string>& lines) {
        auto line = trimmed(raw);
        if (line.empty()) return;
        if (watchdog && watchdog->receive(line, tag)) return;
        lines.emplace_back(line);
    };
    for (;;) {
        pollfd ready[2] = {{child->outputFd(), POLLIN, 0}, {done->wake.get(), POLLIN, 0}};
        if (::poll(ready, done->wake ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready[1].revents & POLLIN) break;
        {
            std::lock_guard lock(done->mutex);
            done->reading = true;
        }
        ssize_t got = ::read(child->outputFd(), buffer.data(), buffer.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            std::lock_guard lock(done->mutex);
            done->reading = false;
            continue;
        }
        if (got <= 0) break;
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
        if (evidence) evidence->receiveOutput(chunk);
        std::vector<std::string> owned;
        if (display)
            for (auto& line : lifecycle.append(chunk))
                if (!SessionLiveness::isAliveLine(line, tag)) owned.push_back(std::move(line));
        std::vector<std::string> lines;
        while (!chunk.empty()) {
            auto newline = chunk.find('\n');
            auto piece = chunk.substr(0, newline);
            if (!discarding) {
                if (pending.size() + piece.size() > maxStatusLine) {
                    discarding = true;
                    pending.clear();
                } else {
                    pending.append(piece);
                }
            }
            if (newline == std::string_view::npos) break;
            if (!discarding) take(pending, lines);
            pending.clear();
            discarding = false;
            chunk.remove_prefix(newline + 1);
        }
        deliver(std::move(owned), std::move(lines));
        {
            std::lock_guard lock(done->mutex);
            done->reading = false;
        }
        done->changed.notify_all();
    }
    // What is left without a line feed at the end of the output never became a line.
    if (evidence) evidence->helperOutputDidClose();
    queue.async([weak, lifecycleToken] {
        if (auto self = weak.lock()) self->outputClosed(lifecycleToken);
    });
    std::lock_guard lock(done->mutex);
    done->closed = true;
    done->changed.notify_all();
}

// The waiter thread: the helper's end is told to the display evidence at once, then the HDR
// guard's restoration and the session's own handling go to the queue. The helper's last lines
// come first: the exit waits for the reader to reach the end of the output. Where a child of the
// helper keeps the pipe open that end never comes, so after a second the wait ends once the reader
// has handed on everything the helper wrote (nothing is left in the pipe and no read is being
// handled); a reader starved on a busy machine is given 10 s.
void DeviceSession::awaitExit(std::shared_ptr<process::ChildProcess> child,
                              std::shared_ptr<DisplayStateEvidence> evidence,
                              std::shared_ptr<PhysicalHDRGuard> hdrGuard, std::shared_ptr<OutputDone> done) {
    auto status = child->wait(-1).value_or(process::ExitStatus{});
    processRunning_ = false;
    if (evidence) evidence->helperDidExit();
    {
        const auto unread = [fd = child->outputFd()] {
            int bytes = 0;
            return fd >= 0 && ::ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : 0;
        };
        const auto from = std::chrono::steady_clock::now();
        std::unique_lock lock(done->mutex);
        for (;;) {
            const auto waited = std::chrono::steady_clock::now() - from;
            if (done->closed || waited >= std::chrono::seconds(10)) break;
            if (waited >= std::chrono::seconds(1) && !done->reading && unread() == 0) break;
            done->changed.wait_for(lock, std::chrono::milliseconds(20));
        }
    }
    std::weak_ptr<DeviceSession> weak = weak_from_this();
    Queue& queue = queue_;
    if (hdrGuard) queue.async([hdrGuard, &queue] { hdrGuard->restoreAfterHelperExit(queue); });
    queue.async([weak, child, status] {
        if (auto self = weak.lock()) self->helperExited(child, status);
    });
}

// A lifecycle-path line counts only for the External Display session whose gate carries the
// reader's token.
void DeviceSession::deliverLifecycle(const std::string& line, const std::optional<std::string>& token) {
    if (mode_ != BridgeMode::display) return;
    std::optional<std::string> gateToken;
    if (displayRetirement_) gateToken = displayRetirement_->token;
    if (gateToken != token) return;
    if (line.starts_with(DisplayLifecycleLineBuffer::lifecyclePrefix)) {
        if (displayRetirement_) displayRetirement_->receive(line, now());
        checkDisplayRetirement();
    } else {
        receive(line, true);
    }
}

void DeviceSession::outputClosed(const std::optional<std::string>& token) {
    if (mode_ != BridgeMode::display) return;
    std::optional<std::string> gateToken;
    if (displayRetirement_) gateToken = displayRetirement_->token;
    if (gateToken != token) return;
    if (displayRetirement_) displayRetirement_->eof(now());
    checkDisplayRetirement();
}

nlohmann::json DeviceSession::startMessage(int port) const {
    nlohmann::json message = {{"type", "start"},
                              {"sessionId", id_},
                              {"mode", rawValue(mode_)},
                              {"port", port},
                              {"secret", secret_ ? hex(*secret_) : std::string()}};
    if (mode_ == BridgeMode::flow) message["flowProtocol"] = 3;
    if (mode_ == BridgeMode::mirror && soundOnly) message["audioOnly"] = true;
    if (requestId_) message["requestId"] = *requestId_;
    return message;
}

void CableMuxControl::wipe() {
    for (auto& lane : lanes) crypto::wipe(MutableByteView(lane.token.data(), lane.token.size()));
}

}  // namespace tandril
