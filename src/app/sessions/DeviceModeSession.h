#pragma once
#include <memory>

#include "app/sessions/DeviceSession.h"
#include "app/sessions/ModeSession.h"

namespace tandril {

// A device session with its helper process, as the central model drives it. The model's
// callbacks are handed on to the device session when it is launched.
class DeviceModeSession final : public ModeSession, public std::enable_shared_from_this<DeviceModeSession> {
public:
    explicit DeviceModeSession(std::shared_ptr<DeviceSession> session);

    const std::string& id() const override { return session_->id(); }
    BridgeMode mode() const override { return session_->mode(); }
    bool stopRequested() const override { return stopRequested_; }
    bool ending() const override { return session_->ending(); }
    bool authenticated() const override { return session_->authenticated(); }
    std::optional<SessionEnd> exitOutcome() const override { return session_->exitOutcome(); }
    std::optional<SessionEnd> failure() const override { return session_->failure(); }
    CompanionEnd::Reason endReason() const override { return session_->endReason(); }
    bool endedOnRequest() const override { return session_->endedOnRequest(); }
    bool retainsDisplayAdmission() const override { return false; }

    void start() override;
    void end(SessionCause cause, std::optional<std::string> detail) override { session_->end(cause, std::move(detail)); }
    void peerEnded(SessionCause cause) override { session_->peerEnded(cause); }
    void requestStop(SessionCause cause) override;
    void shutdown() override { session_->shutdown(); }
    void configure(const Options& options) override;
    const Options& options() const override { return options_; }

    const std::shared_ptr<DeviceSession>& deviceSession() const { return session_; }

private:
    std::shared_ptr<DeviceSession> session_;
    Options options_;
    bool stopRequested_ = false;
};

// Launches device sessions with the helpers and desktop checks of `platform`, on `queue`.
class DeviceSessionLauncher final : public ModeSessionLauncher {
public:
    DeviceSessionLauncher(SessionPlatform platform, Queue& queue) : platform_(std::move(platform)), queue_(queue) {}
    std::shared_ptr<ModeSession> make(const Request& request, SessionChannel channel) override;

private:
    SessionPlatform platform_;
    Queue& queue_;
};

}  // namespace tandril
