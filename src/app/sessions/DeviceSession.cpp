#include "app/sessions/DeviceSession.h"
#include "app/sessions/HelperPerformanceRecords.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/common/UnicodeCategories.h"
#include "platform/common/Utf8.h"
#include "platform/crypto/Crypto.h"
#include "platform/crypto/Uuid.h"
#include "platform/dispatch/Clock.h"

namespace tandril {

namespace {

constexpr std::size_t maxStatusLine = 8192;
constexpr std::size_t maxRecordedLine = 160;
constexpr double startCheckSeconds = 20.0;
const char* const startTimeoutDetail = "The Mac could not start this mode. Check its permissions and try again.";

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string_view trimmed(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<double> parseDouble(std::string_view text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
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
            case BridgeMode::mirror: return folder + "/corvane-mirror";
            case BridgeMode::flow: return folder + "/glide-agent";
            default: return folder + "/halcyra-extend-probe";
        }
    };
}

namespace {
const char* describe(SessionError::Kind kind) {
    switch (kind) {
        case SessionError::Kind::permission:
            return "Allow Tandril in macOS Screen & System Audio Recording, then reopen it.";
        case SessionError::Kind::accessibility: return "Allow Tandril in macOS Accessibility, then start Duzu again.";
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

std::shared_ptr<DeviceSession> DeviceSession::create(BridgeMode mode, SessionChannel channel,
                                                     std::optional<std::string> requestId,
                                                     std::optional<std::string> deviceLabel, SessionPlatform platform,
                                                     Queue& queue) {
    return std::shared_ptr<DeviceSession>(new DeviceSession(mode, std::move(channel), std::move(requestId),
                                                            std::move(deviceLabel), std::move(platform), queue));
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
    killTimer_.reset();
    if (watchdog_) watchdog_->cancel();
    if (process_ && processRunning_) process_->sendSignal(SIGKILL);
    if (reader_.joinable()) reader_.join();
    clearSecret();
}

bool DeviceSession::hasLiveProcess() const { return process_ && processRunning_; }

void DeviceSession::record(std::string_view category, std::string_view message) const {
    if (platform_.record) platform_.record(category, message);
}

void DeviceSession::state(const std::string& text, bool connected) const {
    if (onState) onState(text, connected);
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
    setOrUnset("PELLION_DISPLAY_SELECTION", std::nullopt);
    setOrUnset("CORVANE_PORT", "0");
    setOrUnset("CORVANE_ROUTE_POLICY", "wifi");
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

    process::SpawnOptions options;
    options.executable = plan.executable;
    options.arguments = plan.arguments;
    options.environment = plan.environment;
    options.input = process::StandardInput::pipe;
    options.output = process::StandardOutput::pipeMerged;
    std::shared_ptr<process::ChildProcess> child;
    try {
        child = process::ChildProcess::spawn(options);
    } catch (...) {
        clearSecret();
        throw;
    }
    process_ = child;
    pid_ = child->pid();
    processRunning_ = true;
    std::uint64_t generation = ++generation_;
    appActivity_ = std::make_unique<SessionActivityToken>(
        "Tandril " + title(mode_) + " session",
        platform_.activities ? platform_.activities : ProcessActivities::standard());
    watchdog_ = HelperWatchdog::create(platform_.watchdogTimeout);
    watchdog_->watch(pid_);
    reader_ = std::thread([this, child, generation] { readOutput(child, generation); });

    Bytes input(working.begin(), working.end());
    if (mode_ == BridgeMode::flow && flowTransferSecret())
        input.insert(input.end(), flowTransferSecret()->begin(), flowTransferSecret()->end());
    bool written = child->writeInputAndClose(input);
    crypto::wipe(MutableByteView(input.data(), input.size()));
    if (!written) {
        clearSecret();
        if (processRunning_) terminateHelper();
        throw process::ProcessError(EPIPE, "could not hand the session secret to the helper");
    }

    state("Starting " + title(mode_) + "\u2026", false);
    if (!onMilestone) {
        std::weak_ptr<DeviceSession> weak = weak_from_this();
        startCheck_ = queue_.after(startCheckSeconds, [weak] {
            auto self = weak.lock();
            if (!self || self->sentStart_ || self->stopped_ || !self->process_) return;
            if (!self->failureReason_) self->failureReason_ = CompanionEnd::Reason::startTimeout;
            self->end(SessionCause::macHelperFailed, std::string(startTimeoutDetail));
        });
    }
}

// The reader thread: cuts the shared output into trimmed lines of at most 8192 bytes (longer ones
// are dropped whole), lets the watchdog take the alive lines and hands the rest to the queue, one
// hop per read. At end of output it waits for the helper and reports its exit to the queue.
void DeviceSession::readOutput(std::shared_ptr<process::ChildProcess> child, std::uint64_t generation) {
    std::weak_ptr<DeviceSession> weak = weak_from_this();
    const std::string tag(statusPrefix(mode_));
    auto watchdog = watchdog_;
    Queue& queue = queue_;
    std::string pending;
    bool discarding = false;
    std::vector<char> buffer(64 * 1024);
    auto deliver = [&](std::vector<std::string> lines) {
        if (lines.empty()) return;
        queue.async([weak, lines = std::move(lines)] {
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
        ssize_t got = ::read(child->outputFd(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        std::vector<std::string> lines;
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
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
        deliver(std::move(lines));
    }
    if (!discarding && !pending.empty()) {
        std::vector<std::string> lines;
        take(pending, lines);
        deliver(std::move(lines));
    }
    auto status = child->wait(-1).value_or(process::ExitStatus{});
    processRunning_ = false;
    queue.async([weak, generation, status] {
        if (auto self = weak.lock()) self->helperExited(generation, status);
    });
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

void DeviceSession::receive(const std::string& raw) {
    const std::string tag(statusPrefix(mode_));
    if (mode_ == BridgeMode::display && startsWith(raw, "QVEXTEND lifecycle-")) return;
    recordPerformance(raw);
    auto at = raw.find(tag + " ");
    if (at == std::string::npos) return;
    const std::string line = raw.substr(at);

    if (mode_ == BridgeMode::flow && startsWith(line, "QVFLOW profile ")) {
        std::map<std::string, std::string> fields;
        std::size_t index = 0, pos = 0;
        while (pos < line.size()) {
            auto next = line.find(' ', pos);
            auto piece = line.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
            pos = next == std::string::npos ? line.size() : next + 1;
            if (piece.empty()) continue;
            if (index++ < 2) continue;
            auto eq = piece.find('=');
            if (eq == std::string::npos) continue;
            fields[piece.substr(0, eq)] = piece.substr(eq + 1);
        }
        auto width = parseDouble(fields["width"]), height = parseDouble(fields["height"]),
             zoom = parseDouble(fields["zoom"]);
        if (Uuid::parse(fields["display"]) && width && height && zoom && *zoom >= 100 && onFlowProfile)
            onFlowProfile(fields["display"], *width * 100 / *zoom, *height * 100 / *zoom);
        return;
    }
    if ((mode_ == BridgeMode::mirror || mode_ == BridgeMode::flow) && line.size() <= maxRecordedLine &&
        validUtf8(line))
        record(mode_ == BridgeMode::mirror ? "mirror" : "flow", line);

    if (mode_ == BridgeMode::mirror) {
        if (line == "QVMIRROR capture-paused reason=locked version=1") {
            state("Android is locked. Unlock it on Android to resume Mirror.", false);
            return;
        }
        if (line == "QVMIRROR capture-paused reason=consent version=1" ||
            line == "QVMIRROR capture-paused-disconnected version=1") {
            state("Unlock Android and open Tandril to allow screen sharing again.", false);
            return;
        }
        if (line == "QVMIRROR mic-active version=1") {
            state("Phone microphone on", true);
            return;
        }
        if (line == "QVMIRROR capture-resumed version=1") {
            state("Mirror resuming\u2026", true);
            return;
        }
        if (mirrorWindowCloseRequested(line)) {
            requestStop();
            return;
        }
    }
    if (auto cause = SessionLiveness::cause(line, tag)) {
        receiveLiveness(*cause, line.ends_with(" cleanup=complete"));
        return;
    }
    if (stopped_) return;

    if (startsWith(line, tag + " listening port=")) {
        if (mode_ == BridgeMode::display) return;  // only the lifecycle path may start a display
        if (sentStart_) return;
        auto text = std::string_view(line).substr(tag.size() + std::string_view(" listening port=").size());
        text = text.substr(0, text.find(' '));
        int port = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
        if (text.empty() || text.front() == '-' || error != std::errc() || end != text.data() + text.size() ||
            port < 1024 || port > 65535 || !secret_)
            return;
        sentStart_ = true;
        if (channel_.send) channel_.send(startMessage(port));
        clearSecret();
        if (onMilestone) {
            onMilestone(StartWatchdog::Milestone::helperListening);
            onMilestone(StartWatchdog::Milestone::startSent);
        }
        state("Waiting for Android\u2026", false);
        return;
    }
    if (startsWith(line, tag + " authenticated route=")) {
        authenticated_ = true;
        if (onMilestone) onMilestone(StartWatchdog::Milestone::authenticated);
        state("Connected", true);
        return;
    }
    if (mode_ == BridgeMode::flow) {
        if (line == "QVFLOW waiting-for-arrangement") {
            state("Place this Android beside a Mac screen in Tandril Settings > Arrangement to use pointer handoff.",
                  true);
            return;
        }
        if (startsWith(line, "QVFLOW arrangement-ready")) {
            state("Duzu connected \u00b7 move across the arranged display edge, or select an Android text field to "
                  "type.",
                  true);
            return;
        }
    }
    if (mode_ == BridgeMode::display) {
        if (startsWith(line, "QVEXTEND capture-wrong-display")) {
            record("session", "capture-wrong-display");
            end(SessionCause::macHelperFailed,
                std::string("macOS is showing another Android's display here. Stop External Display on the other "
                            "Android, then start this one again."));
            return;
        }
        if (line == "QVEXTEND capture-stopped-by-user") {
            record("session", "capture stopped from the macOS menu bar");
            requestStop();
            return;
        }
    }
    if (startsWith(line, tag + " disconnected")) {
        if (stopRequested_) {
            stop();
            return;
        }
        if (!failureReason_) failureReason_ = CompanionEnd::Reason::disconnected;
        if (!peerCause_)
            peerCause_ = channel_.writerStopped && channel_.writerStopped() ? SessionCause::wifiLost
                                                                            : SessionCause::peerEnded;
        stop();
    }
}

void DeviceSession::receiveLiveness(const SessionLiveness::Cause& cause, bool cleanupComplete) {
    (void)cleanupComplete;  // marks the Android clean-up for the cable stop gate
    if (stopped_) return;
    auto sessionCause = SessionLiveness::sessionCause(cause, false);
    record("session", "liveness mode=" + std::to_string(rawValue(mode_)) + " cause=" +
                          std::string(sessionCause.rawValue()));
    if (std::holds_alternative<SessionLiveness::TransportLost>(cause)) {
        if (!failureReason_) failureReason_ = CompanionEnd::Reason::transportLost;
        end(sessionCause);
        return;
    }
    if (auto ended = std::get_if<SessionLiveness::PeerEnded>(&cause);
        ended && ended->end != SessionLiveness::PeerEnd::failed) {
        peerEnded(sessionCause);
        return;
    }
    if (!failureReason_) failureReason_ = CompanionEnd::Reason::peerEnded;
    end(sessionCause);
}

void DeviceSession::end(SessionCause cause, std::optional<std::string> detail) {
    if (stopped_) return;
    if (!failure_) failure_ = SessionEnd(cause, std::move(detail));
    if (!failureReason_) failureReason_ = CompanionEnd::reasonFromCause(cause);
    if (auto message = failureMessage()) state(*message, false);
    stop();
}

void DeviceSession::peerEnded(SessionCause cause) {
    if (stopped_) return;
    if (!peerCause_) peerCause_ = cause;
    stop();
}

void DeviceSession::requestStop(SessionCause cause) {
    if (stopped_) return;
    stopRequested_ = true;
    requestedCause_ = cause;
    stop();
}

void DeviceSession::stop() {
    if (stopped_) return;
    stopped_ = true;
    startCheck_.reset();
    clearSecret();
    if (channel_.send) channel_.send(SessionOutcomeWire::stop(id_, currentCause(), peerReadsOutcomes));
    if (hasLiveProcess()) terminateHelper();
}

// SIGTERM now, SIGKILL after the grace if the helper still runs.
void DeviceSession::terminateHelper() {
    if (!process_) return;
    process_->sendSignal(SIGTERM);
    std::weak_ptr<DeviceSession> weak = weak_from_this();
    auto child = process_;
    killTimer_ = queue_.after(platform_.terminateGrace, [weak, child] {
        auto self = weak.lock();
        if (self && self->process_ == child && self->processRunning_) child->sendSignal(SIGKILL);
    });
}

void DeviceSession::shutdown() {
    requestStop(SessionCause::macQuit);
    if (!process_) return;
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration<double>(platform_.terminateGrace);
    while (processRunning_ && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (processRunning_) {
        process_->sendSignal(SIGKILL);
        while (processRunning_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void DeviceSession::helperExited(std::uint64_t generation, process::ExitStatus status) {
    if (generation != generation_ || !process_) return;
    bool fired = watchdog_ && watchdog_->fired();
    if (watchdog_) watchdog_->cancel();
    if (!failure_ && !stopRequested_ && (fired || (!stopped_ && !status.exited))) {
        SessionLiveness::Cause liveness = fired ? SessionLiveness::Cause(SessionLiveness::HelperHung{})
                                                : SessionLiveness::Cause(SessionLiveness::HelperCrashed{});
        failure_ = SessionEnd(SessionLiveness::sessionCause(liveness, false));
        if (!failureReason_) failureReason_ = fired ? CompanionEnd::Reason::helperHung : CompanionEnd::Reason::helperCrashed;
        record("session", "helper-end mode=" + std::to_string(rawValue(mode_)) + " cause=" +
                              std::string(failure_->cause.rawValue()));
    }
    if (channel_.send) channel_.send(SessionOutcomeWire::stop(id_, currentCause(), peerReadsOutcomes));
    clearSecret();
    killTimer_.reset();
    process_.reset();
    pid_ = 0;
    if (!stopped_ && !peerCause_ && !failure_) {
        helperExitedByItself_ = true;
        failure_ = SessionEnd(authenticated_ ? SessionCause::unknown : SessionCause::macHelperFailed);
    }
    reportExit();
}

void DeviceSession::reportExit() {
    if (exitReported_) return;
    exitReported_ = true;
    startCheck_.reset();
    if (watchdog_) watchdog_->cancel();
    if (appActivity_) {
        appActivity_->end();
        appActivity_.reset();
    }
    if (!failure_) {
        exitOutcome_ = SessionEnd(stopRequested_ ? requestedCause_ : peerCause_.value_or(SessionCause::peerEnded));
    } else {
        exitOutcome_ = failure_;
        if (auto message = failureMessage()) state(*message, false);
    }
    if (onExit) onExit();
}

void DeviceSession::clearSecret() {
    if (!secret_) return;
    crypto::wipe(MutableByteView(secret_->data(), secret_->size()));
    secret_.reset();
}

SessionCause DeviceSession::currentCause() const {
    if (failure_) return failure_->cause;
    if (stopRequested_) return requestedCause_;
    return peerCause_.value_or(SessionCause::stoppedOnMac);
}

CompanionEnd::Reason DeviceSession::endReason() const {
    return deviceSessionEndReason(failureReason_, stopRequested_, helperExitedByItself_);
}

std::optional<std::string> DeviceSession::failureMessage() const {
    if (!failure_) return std::nullopt;
    if (failure_->detail) return failure_->detail;
    return failure_->cause.macSentence(title(mode_), deviceLabel_.value_or("Android"));
}

}  // namespace tandril
