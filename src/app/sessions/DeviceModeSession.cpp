#include "app/sessions/DeviceModeSession.h"

namespace tandril {

DeviceModeSession::DeviceModeSession(std::shared_ptr<DeviceSession> session) : session_(std::move(session)) {}

void DeviceModeSession::configure(const Options& options) {
    options_ = options;
    auto& s = *session_;
    s.peerReadsOutcomes = options.peerReadsOutcomes;
    s.soundOnly = options.soundOnly;
    s.flowComposition = options.flowComposition;
    s.flowClipboard = options.flowClipboard;
    s.flowCopySelection = options.flowCopySelection;
    s.flowSensitiveFields = options.flowSensitiveFields;
    s.flowDeviceEdges = options.flowDeviceEdges;
    s.flowScrollPoints = options.flowScrollPoints;
    s.flowTypingContinues = options.flowTypingContinues;
}

void DeviceModeSession::start() {
    // The device session calls its own slots; they forward to whatever the model installed, read
    // at call time, so the model may replace them after the launch.
    // The adapter is held weakly: a late report of a session the model let go changes nothing.
    auto& s = *session_;
    std::weak_ptr<DeviceModeSession> weak = weak_from_this();
    s.onState = [weak](const std::string& text, bool connected) {
        if (auto self = weak.lock(); self && self->onState) self->onState(text, connected);
    };
    s.onExit = [weak] {
        if (auto self = weak.lock(); self && self->onExit) self->onExit();
    };
    s.onMilestone = [weak](StartWatchdog::Milestone milestone) {
        if (auto self = weak.lock(); self && self->onMilestone) self->onMilestone(milestone);
    };
    s.onFlowProfile = [weak](const std::string& display, double width, double height) {
        if (auto self = weak.lock(); self && self->onFlowProfile) self->onFlowProfile(display, width, height);
    };
    s.onAndroidWait = [weak](bool waiting) {
        if (auto self = weak.lock(); self && self->onAndroidWait) self->onAndroidWait(waiting);
    };
    s.onDisplayModes = [weak](const DisplayModeInventory& inventory) {
        if (auto self = weak.lock(); self && self->onDisplayModes) self->onDisplayModes(inventory);
    };
    s.onDisplayApplied = [weak](const DisplayModeChoice& choice) {
        if (auto self = weak.lock(); self && self->onDisplayApplied) self->onDisplayApplied(choice);
    };
    s.onDisplayError = [weak](const std::string& sentence) {
        if (auto self = weak.lock(); self && self->onDisplayError) self->onDisplayError(sentence);
    };
    session_->start();
}

void DeviceModeSession::requestStop(SessionCause cause) {
    stopRequested_ = true;
    session_->requestStop(cause);
}

std::shared_ptr<ModeSession> DeviceSessionLauncher::make(const Request& request, SessionChannel channel) {
    auto session = DeviceSession::create(request.mode, std::move(channel), request.requestId, request.deviceLabel,
                                         request.displaySelection, platform_, queue_);
    return std::make_shared<DeviceModeSession>(std::move(session));
}

}  // namespace tandril
