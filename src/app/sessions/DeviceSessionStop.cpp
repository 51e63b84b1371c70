// How a device session stops, follows its helper's end and reports its outcome.
#include <chrono>
#include <csignal>
#include <thread>

#include "app/sessions/DeviceSession.h"
#include "platform/crypto/Crypto.h"

namespace tandril {

namespace {
const char* const stopUnconfirmedDetail =
    "Mirror ended without Android confirming it stopped. Start it again when you need it.";
constexpr double heldDisplayInterval = 5.0;
constexpr double retirementCheckMinimum = 0.01;
}  // namespace

void MirrorStopGate::begin(double now) {
    if (phase != Phase::idle) return;
    phase = Phase::waiting;
    deadline = now + confirmSeconds;
}

void MirrorStopGate::captureStopped(double now) {
    if (phase != Phase::waiting || !deadline || now >= *deadline) return;
    phase = Phase::settling;
    deadline = now + settleSeconds;
}

void MirrorStopGate::legacyStopped() {
    if (phase != Phase::waiting) return;
    phase = Phase::released;
    deadline.reset();
}

void MirrorStopGate::advance(double now) {
    if (!deadline || now < *deadline) return;
    if (phase == Phase::waiting)
        phase = helperAndTransportGone ? Phase::released : Phase::failed;
    else if (phase == Phase::settling)
        phase = Phase::released;
    if (phase == Phase::released) deadline.reset();
}

void MirrorStopGate::helperAndTransportEnded() {
    helperAndTransportGone = true;
    if (phase == Phase::failed) {
        phase = Phase::released;
        deadline.reset();
    }
}

void DeviceSession::end(SessionCause cause, std::optional<std::string> detail) {
    if (stopped_) return;
    if (!failure_) failure_ = SessionEnd(cause, std::move(detail));
    if (!failureReason_) failureReason_ = CompanionEnd::reasonFromCause(failure_->cause);
    if (auto message = failureMessage()) state(*message, false);
    stop();
}

void DeviceSession::peerEnded(SessionCause cause) {
    if (stopped_) return;
    if (helperRefusal_ && !peerCause_ && !failure_) {
        // The phone ended the mode because this computer's helper refused its request.
        endForRefusal();
        return;
    }
    if (!peerCause_) peerCause_ = cause;
    stop();
}

void DeviceSession::endForRefusal() {
    if (stopped_) return;
    // The session had started: the helper ended the phone's connection over what the phone sent.
    if (!failureReason_) failureReason_ = CompanionEnd::Reason::disconnected;
    if (!failure_) {
        if (mode_ == BridgeMode::display)
            failure_ = SessionEnd::refusal(SessionCause::displayFailed, *helperRefusal_);
        else
            failure_ = SessionEnd::refusal(SessionCause::macHelperFailed,
                                           title(mode_) + " stopped: this computer refused what " +
                                               deviceLabel_.value_or("Android") + " sent (" + *helperRefusal_ + ").");
    }
    record("session", "refused by the helper: " + *helperRefusal_);
    end(failure_->cause, failure_->detail);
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
    if (usbMuxControl_) {
        usbMuxControl_->wipe();
        usbMuxControl_.reset();
    }
    clearSecret();
    if (channel_.send) channel_.send(SessionOutcomeWire::stop(id_, currentCause(), peerReadsOutcomes));
    if (mode_ == BridgeMode::display && displayRetirement_) {
        // The helper gets SIGUSR1 from the retirement check once the gate allows it.
        displayRetirement_->begin(now());
        if (soundLane_) soundLane_->stop();
        if (!hasLiveProcess() && cable_) cable_->stop();
        checkDisplayRetirement();
        return;
    }
    if (mode_ == BridgeMode::mirror && overCable() && mirrorStopControlReady_) {
        mirrorStopGate_.begin(now());
        if (peerCleanupComplete_) mirrorStopGate_.captureStopped(now());
        state("Stopping Android Mirror\u2026", false);
        scheduleMirrorStopCheck();
        signalHelper(SIGUSR1);
        return;
    }
    if (soundLane_) soundLane_->stop();
    if (hasLiveProcess()) {
        // The termination handling finishes the cable transport.
        terminateHelper();
        return;
    }
    if (cable_) cable_->stop();
}

void DeviceSession::signalHelper(int signal) {
    if (hasLiveProcess()) process_->sendSignal(signal);
}

void DeviceSession::stopTransports() {
    if (cable_) cable_->stop();
    if (soundLane_) soundLane_->stop();
}

// SIGTERM now, SIGKILL after the grace if the helper still runs.
void DeviceSession::terminateHelper() {
    if (!hasLiveProcess()) return;
    process_->sendSignal(SIGTERM);
    std::weak_ptr<DeviceSession> weak = weak_from_this();
    auto child = process_;
    killTimer_ = queue_.after(platform_.terminateGrace, [weak, child] {
        auto self = weak.lock();
        if (self && self->process_ == child && self->processRunning_) child->sendSignal(SIGKILL);
    });
}

void DeviceSession::scheduleMirrorStopCheck() {
    if (!mirrorStopGate_.deadline) return;
    const double deadline = *mirrorStopGate_.deadline;
    std::weak_ptr<DeviceSession> weak = weak_from_this();
    mirrorStopCheck_ = queue_.after(std::max(0.0, deadline - now()), [weak, deadline] {
        auto self = weak.lock();
        if (!self || !self->stopped_ || self->mirrorStopGate_.deadline != deadline) return;
        auto& gate = self->mirrorStopGate_;
        if (gate.phase != MirrorStopGate::Phase::waiting && gate.phase != MirrorStopGate::Phase::settling) return;
        if (self->now() < deadline) {
            self->scheduleMirrorStopCheck();
            return;
        }
        gate.advance(self->now());
        if (gate.phase == MirrorStopGate::Phase::released) {
            self->stopTransports();
            if (self->process_)
                self->terminateHelper();
            else
                self->reportExit();
        } else if (gate.phase == MirrorStopGate::Phase::failed) {
            self->stopTransports();
            if (!self->failureReason_) self->failureReason_ = CompanionEnd::Reason::stopUnconfirmed;
            if (!self->failure_)
                self->failure_ = SessionEnd(SessionCause::androidNotAnswering, std::string(stopUnconfirmedDetail));
            self->state("Mirror ended. Finishing on this Mac\u2026", false);
            if (self->process_) {
                self->terminateHelper();
            } else {
                gate.helperAndTransportEnded();
                self->reportExit();
            }
        }
    });
}

void DeviceSession::checkDisplayRetirement() {
    if (!displayRetirement_) return;
    auto& gate = *displayRetirement_;
    gate.advance(now());
    if (gate.takeStopSignal()) signalHelper(SIGUSR1);
    switch (gate.phase) {
        case DisplayRetirementGate::Phase::waiting:
            if (gate.deadline && displayRetirementCheckDeadline_ != gate.deadline) {
                const double deadline = *gate.deadline;
                displayRetirementCheckDeadline_ = deadline;
                std::weak_ptr<DeviceSession> weak = weak_from_this();
                retirementCheck_ =
                    queue_.after(std::max(retirementCheckMinimum, deadline - now()), [weak, deadline] {
                        auto self = weak.lock();
                        if (!self || !self->displayRetirement_ || self->displayRetirement_->deadline != deadline)
                            return;
                        self->displayRetirementCheckDeadline_.reset();
                        self->checkDisplayRetirement();
                    });
            }
            break;
        case DisplayRetirementGate::Phase::released: reportExit(); break;
        case DisplayRetirementGate::Phase::failed:
            if (displayRetirementFailureReported_) break;
            displayRetirementFailureReported_ = true;
            stopped_ = true;
            stopTransports();
            if (process_) terminateHelper();
            record("display-retirement", "removal-unconfirmed admission=held");
            displayError("External Display is temporarily unavailable.");
            watchHeldDisplay();
            break;
        case DisplayRetirementGate::Phase::active: break;
    }
}

// While the removal of the virtual display is unconfirmed, looks every 5 seconds whether it is
// still online; once it is gone the session lets go of the display and reports its exit.
void DeviceSession::watchHeldDisplay() {
    std::weak_ptr<DeviceSession> weak = weak_from_this();
    heldDisplayWatch_ = queue_.after(heldDisplayInterval, [weak] {
        auto self = weak.lock();
        if (!self || !self->displayRetirement_ ||
            self->displayRetirement_->phase != DisplayRetirementGate::Phase::failed)
            return;
        std::optional<std::string> deviceID;
        if (self->displayInventory_)
            deviceID = self->displayInventory_->deviceID;
        else if (self->displaySelection_)
            deviceID = self->displaySelection_->deviceID;
        if (deviceID && self->platform_.virtualDisplayOnline && self->platform_.virtualDisplayOnline(*deviceID)) {
            self->watchHeldDisplay();
            return;
        }
        self->displayRetirement_->removalObservedLater();
        self->record("display-retirement", "removal-observed-later admission=released");
        self->reportExit();
    });
}

void DeviceSession::helperExited(std::shared_ptr<process::ChildProcess> child, process::ExitStatus status) {
    // A handler of an earlier process does nothing.
    if (!process_ || process_ != child) return;
    bool fired = watchdog_ && watchdog_->fired();
    if (watchdog_) watchdog_->cancel();
    if (!failure_ && !stopRequested_ && (fired || (!stopped_ && !status.exited))) {
        SessionLiveness::Cause liveness = fired ? SessionLiveness::Cause(SessionLiveness::HelperHung{})
                                                : SessionLiveness::Cause(SessionLiveness::HelperCrashed{});
        failure_ = SessionEnd(SessionLiveness::sessionCause(liveness, overCable()));
        if (!failureReason_)
            failureReason_ = fired ? CompanionEnd::Reason::helperHung : CompanionEnd::Reason::helperCrashed;
        record("session", "helper-end mode=" + std::to_string(rawValue(mode_)) + " cause=" +
                              std::string(failure_->cause.rawValue()));
    }
    if (channel_.send) channel_.send(SessionOutcomeWire::stop(id_, currentCause(), peerReadsOutcomes));
    if (cable_) cable_->finishAfterHelper(1.0);
    if (soundLane_) soundLane_->stop();
    clearSecret();
    killTimer_.reset();
    process_.reset();
    pid_ = 0;
    if (mode_ == BridgeMode::display && displayRetirement_) {
        // The exit is reported once the gate lets go of the display.
        stopped_ = true;
        displayRetirement_->exited(now());
        checkDisplayRetirement();
        return;
    }
    if (mode_ == BridgeMode::mirror && overCable() && mirrorStopControlReady_) {
        if (mirrorStopGate_.phase == MirrorStopGate::Phase::idle) {
            // The helper left by itself: Android still has to confirm its capture stopped.
            stopped_ = true;
            mirrorStopGate_.begin(now());
            if (peerCleanupComplete_) mirrorStopGate_.captureStopped(now());
            scheduleMirrorStopCheck();
            state("Waiting for Android Mirror to stop\u2026", false);
        }
        mirrorStopGate_.helperAndTransportEnded();
        if (mirrorStopGate_.phase != MirrorStopGate::Phase::released) return;
    }
    if (!stopped_ && !peerCause_ && !failure_) {
        helperExitedByItself_ = true;
        failure_ = SessionEnd(authenticated_ ? SessionCause::unknown : SessionCause::macHelperFailed);
    }
    reportExit();
}

void DeviceSession::reportExit() {
    if (exitReported_ || retainsDisplayAdmission()) return;
    if (mode_ == BridgeMode::mirror && overCable() && mirrorStopControlReady_ &&
        mirrorStopGate_.phase != MirrorStopGate::Phase::released)
        return;
    exitReported_ = true;
    startCheck_.reset();
    cableNudge_.reset();
    displayModeCheck_.reset();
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

void DeviceSession::shutdown() {
    requestStop(SessionCause::macQuit);
    if (soundLane_) soundLane_->stop();
    if (process_) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(platform_.terminateGrace);
        while (processRunning_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (processRunning_) {
            process_->sendSignal(SIGKILL);
            while (processRunning_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (cable_) cable_->finishAfterHelperBlocking(1.0);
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
