// How a device session reads its helper's status lines.
#include <charconv>
#include <map>

#include "app/sessions/DeviceSession.h"
#include "platform/common/Utf8.h"
#include "platform/crypto/Uuid.h"

namespace tandril {

namespace {

constexpr std::size_t maxRecordedLine = 160;
constexpr std::size_t maxDisplayConfig = 4096;
constexpr std::size_t maxDisplayErrorCharacters = 512;
constexpr double displayModeSeconds = 30.0;
const char* const displayModeTimeoutText =
    "The selected display mode did not connect in time. Review the settings and try again.";
const char* const displayMismatchText = "The Mac applied a different display configuration.";


std::optional<double> parseDouble(std::string_view text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// The first `count` scalars of UTF-8 text (a scalar is counted at its lead byte).
std::string firstScalars(std::string_view text, std::size_t count) {
    std::size_t scalars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && scalars++ == count)
            return std::string(text.substr(0, i));
    }
    return std::string(text);
}

}  // namespace

void DeviceSession::receive(const std::string& raw, bool ownedDisplayListening) {
    const std::string tag(statusPrefix(mode_));
    // The lifecycle path hands External Display's lifecycle lines to the retirement gate.
    if (mode_ == BridgeMode::display && raw.starts_with(DisplayLifecycleLineBuffer::lifecyclePrefix)) return;
    recordPerformance(raw);
    auto at = raw.find(tag + " ");
    if (at == std::string::npos) return;
    const std::string line = raw.substr(at);

    if (mode_ == BridgeMode::flow && line.starts_with("QVFLOW profile ")) {
        std::map<std::string, std::string> fields;
        std::size_t index = 0, pos = 0;
        while (pos < line.size()) {
            auto next = line.find(' ', pos);
            auto piece = line.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
            pos = next == std::string::npos ? line.size() : next + 1;
            if (piece.empty()) continue;
            if (index++ < 2) continue;
            auto eq = piece.find('=');
            if (eq == std::string::npos || eq == 0 || eq + 1 == piece.size()) continue;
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
        if (line == "QVMIRROR stop-control-ready version=1") {
            if (!stopped_) mirrorStopControlReady_ = true;
        } else if (line == "QVMIRROR stopped cleanup=complete") {
            if (stopped_) {
                mirrorStopGate_.captureStopped(now());
                if (mirrorStopGate_.phase == MirrorStopGate::Phase::settling) {
                    state("Android capture stopped. Finishing Mirror shutdown\u2026", false);
                    scheduleMirrorStopCheck();
                }
            }
        } else if (line == "QVMIRROR stop-legacy version=1") {
            if (stopped_) {
                mirrorStopGate_.legacyStopped();
                if (mirrorStopGate_.phase == MirrorStopGate::Phase::released) {
                    stopTransports();
                    if (process_)
                        terminateHelper();
                    else
                        reportExit();
                }
            }
        }
    }
    if (auto cause = SessionLiveness::cause(line, tag)) {
        receiveLiveness(*cause, line.ends_with(" cleanup=complete"));
        return;
    }
    if (stopped_) return;

    if (line.starts_with(tag + " listening port=")) {
        handleListening(line, tag, ownedDisplayListening);
        return;
    }
    if (line.starts_with(tag + " authenticated route=")) {
        if (overCable()) {
            if (!line.starts_with(tag + " authenticated route=cable")) {
                if (!failureReason_) failureReason_ = CompanionEnd::Reason::wrongRoute;
                end(SessionCause::authFailed);
                return;
            }
            if (cable_) cable_->authenticatedOverCable();
        }
        authenticated_ = true;
        if (onMilestone) onMilestone(StartWatchdog::Milestone::authenticated);
        state("Connected", true);
        return;
    }
    if (mode_ == BridgeMode::display) {
        if (line.starts_with(tag + " display-modes ")) {
            handleDisplayModes(std::string_view(line).substr(tag.size() + std::string_view(" display-modes ").size()));
            return;
        }
        const std::string modeError = tag + " display-mode-error ";
        if (line.starts_with(modeError)) {
            helperRefusal_ = firstScalars(std::string_view(line).substr(modeError.size()), maxDisplayErrorCharacters);
            displayError(*helperRefusal_);
            return;
        }
    }
    if (line.starts_with(tag + " display-config ")) {
        handleDisplayConfig(std::string_view(line).substr(tag.size() + std::string_view(" display-config ").size()));
        return;
    }
    if (mode_ == BridgeMode::flow) {
        if (line.starts_with("QVFLOW refused ")) {
            helperRefusal_ = firstScalars(std::string_view(line).substr(std::string_view("QVFLOW refused ").size()),
                                          maxDisplayErrorCharacters);
            return;
        }
        if (line == "QVFLOW waiting-for-arrangement") {
            state("Place this Android beside a Mac screen in Tandril Settings > Arrangement to use pointer handoff.",
                  true);
            return;
        }
        if (line.starts_with("QVFLOW arrangement-ready")) {
            state("Duzu connected \u00b7 move across the arranged display edge, or select an Android text field to "
                  "type.",
                  true);
            return;
        }
    }
    if (mode_ == BridgeMode::display) {
        if (line.starts_with("QVEXTEND capture-wrong-display")) {
            record("session", "capture-wrong-display");
            end(SessionCause::macHelperFailed,
                std::string("The desktop is showing another Android's display here. Stop External Display on the other "
                            "Android, then start this one again."));
            return;
        }
        // The desktop's keyboard could not type some of what the person typed on the device.
        if (line.starts_with("QVEXTEND text-untyped ")) {
            record("session", "text-untyped");
            state("Some characters typed on Android were not typed here: this desktop\u2019s keyboard layout lacks them.",
                  true);
            return;
        }
        if (line == "QVEXTEND capture-stopped-by-user") {
            record("session", "capture stopped from the desktop's panel");
            requestStop();
            return;
        }
    }
    if (line.starts_with(tag + " disconnected")) {
        if (stopRequested_) {
            stop();
            return;
        }
        if (helperRefusal_ && !peerCause_) {
            // The phone went because the helper refused what it asked: the session failed here,
            // with the helper's reason.
            endForRefusal();
            return;
        }
        if (!failureReason_) failureReason_ = CompanionEnd::Reason::disconnected;
        if (!peerCause_)
            peerCause_ = channel_.writerStopped && channel_.writerStopped() ? SessionCause::wifiLost
                                                                            : SessionCause::peerEnded;
        stop();
    }
}

void DeviceSession::handleListening(const std::string& line, std::string_view tag, bool ownedDisplayListening) {
    if (mode_ == BridgeMode::display) {
        // Only the lifecycle path's copy may start a display.
        if (!ownedDisplayListening) return;
        if (!sentStart_ && !(displayRetirement_ && displayRetirement_->admitMediaStart(now()))) {
            end(SessionCause::displayUnavailable);
            checkDisplayRetirement();
            return;
        }
    }
    if (sentStart_) return;
    auto text = std::string_view(line).substr(tag.size() + std::string_view(" listening port=").size());
    text = text.substr(0, text.find(' '));
    int port = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || text.front() == '-' || error != std::errc() || end != text.data() + text.size() ||
        port < 1024 || port > 65535 || !secret_)
        return;
    sentStart_ = true;
    startCheck_.reset();
    if (cable_) {
        cable_->arm(rawValue(mode_), port, *secret_, usbMuxControl_);
        if (usbMuxControl_) {
            usbMuxControl_->wipe();
            usbMuxControl_.reset();
        }
        cable_->listenerReady();
    } else if (soundLane_) {
        soundLane_->start(port, *secret_);
    } else if (channel_.send) {
        channel_.send(startMessage(port));
    }
    clearSecret();
    if (onMilestone) {
        onMilestone(StartWatchdog::Milestone::helperListening);
        onMilestone(StartWatchdog::Milestone::startSent);
    }
    state("Waiting for Android\u2026", false);
    if (mode_ == BridgeMode::display) {
        std::weak_ptr<DeviceSession> weak = weak_from_this();
        displayModeCheck_ = queue_.after(displayModeSeconds, [weak] {
            auto self = weak.lock();
            if (!self || self->stopped_ || self->displayModeConfirmed_ || !self->process_) return;
            self->displayError(displayModeTimeoutText);
            self->end(SessionCause::displayFailed, std::string(displayModeTimeoutText));
        });
    }
}

void DeviceSession::handleDisplayModes(std::string_view report) {
    std::optional<DisplayModeInventory::Rejection> rejection;
    try {
        auto inventory = DisplayModeInventory::check(report);
        if (inventory.cable == overCable()) {
            displayInventory_ = inventory;
            if (onDisplayModes) onDisplayModes(*displayInventory_);
            return;
        }
        rejection.emplace(DisplayModeInventory::Rejection::Code::wrongRoute);
    } catch (const DisplayModeInventory::Rejection& thrown) {
        rejection.emplace(thrown);
    } catch (...) {
        rejection.emplace(DisplayModeInventory::Rejection::Code::notJSON);
    }
    record("session", "display-modes-rejected " + std::string(rejection->rawValue()));
    displayError(rejection->message());
    end(SessionCause::displayFailed, rejection->message());
}

void DeviceSession::handleDisplayConfig(std::string_view text) {
    if (text.size() > maxDisplayConfig) return;
    auto config = nlohmann::json::parse(text, nullptr, false);
    if (!config.is_object()) return;
    auto integer = [&config](const char* key) -> std::optional<std::int64_t> {
        auto found = config.find(key);
        if (found == config.end()) return std::nullopt;
        return jsonInteger(*found);
    };
    auto width = integer("width"), height = integer("height"), zoom = integer("zoomPercent"), fps = integer("fps");
    if (!width || !height || !zoom || *width < 320 || *width > 8192 || *height < 320 || *height > 8192 ||
        !DisplayZoom::supported(*zoom))
        return;
    if (config.contains("fps") && !fps) return;

    if (mode_ == BridgeMode::display && displayInventory_ && displayInventory_->confirmed) {
        const auto& inventory = *displayInventory_;
        const auto& selected = inventory.selected;
        auto device = config.find("deviceId");
        bool matches = fps && device != config.end() && device->is_string() &&
                       device->get<std::string>() == inventory.deviceID &&
                       (displayModeConfirmed_ || (*width == selected.width && *height == selected.height)) &&
                       *fps == selected.fps && *zoom == inventory.zoom;
        if (!matches) {
            displayError(displayMismatchText);
            end(SessionCause::displayFailed, std::string(displayMismatchText));
            return;
        }
        displayModeConfirmed_ = true;
        displayModeCheck_.reset();
        if (onDisplayApplied) onDisplayApplied(DisplayModeChoice{*width, *height, *fps, selected.profile});
    } else if (mode_ == BridgeMode::display && displayInventory_ && !displayInventory_->canChoose()) {
        // A phone on an older display protocol has no confirmation exchange: the helper applied the
        // mode list it offered, and that is as confirmed as such a phone's list gets. Without this
        // the mode check would end a working session on its deadline.
        displayModeConfirmed_ = true;
        displayModeCheck_.reset();
        if (onDisplayApplied && fps)
            onDisplayApplied(DisplayModeChoice{*width, *height, *fps, displayInventory_->selected.profile});
    }
    std::string shown = std::to_string(*width) + " \u00d7 " + std::to_string(*height);
    if (fps) shown += " \u00b7 " + std::to_string(*fps) + " Hz";
    shown += " \u00b7 " + std::to_string(*zoom) + "%";
    state(shown, true);
}

void DeviceSession::receiveLiveness(const SessionLiveness::Cause& cause, bool cleanupComplete) {
    if (mode_ == BridgeMode::mirror && cleanupComplete && std::holds_alternative<SessionLiveness::PeerEnded>(cause)) {
        peerCleanupComplete_ = true;
        if (stopped_) {
            mirrorStopGate_.captureStopped(now());
            if (mirrorStopGate_.phase == MirrorStopGate::Phase::settling) scheduleMirrorStopCheck();
        }
    }
    if (stopped_) return;
    auto sessionCause = SessionLiveness::sessionCause(cause, overCable());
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

}  // namespace tandril
