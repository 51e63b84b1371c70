#pragma once
// A mode session for the orchestration areas' tests.
#include <optional>
#include <string>

#include "app/sessions/ModeSession.h"

namespace tandril {

// A session that only says who it is, how it exited when a test says so, and remembers how it was
// ended.
class ReportedSession final : public ModeSession {
public:
    ReportedSession(std::string id, BridgeMode mode) : id_(std::move(id)), mode_(mode) {}
    const std::string& id() const override { return id_; }
    BridgeMode mode() const override { return mode_; }
    bool stopRequested() const override { return stopRequested_; }
    bool ending() const override { return false; }
    bool authenticated() const override { return true; }
    std::optional<SessionEnd> exitOutcome() const override { return outcome; }
    std::optional<SessionEnd> failure() const override { return std::nullopt; }
    CompanionEnd::Reason endReason() const override { return reason; }
    bool endedOnRequest() const override { return false; }
    bool retainsDisplayAdmission() const override { return false; }
    void start() override {}
    void end(SessionCause cause, std::optional<std::string>) override { endCause = cause; }
    void peerEnded(SessionCause cause) override { peerCause = cause; }
    void requestStop(SessionCause) override { stopRequested_ = true; }
    void shutdown() override {}
    void configure(const Options& options) override { options_ = options; }
    const Options& options() const override { return options_; }

    std::optional<SessionCause> peerCause;
    std::optional<SessionCause> endCause;
    CompanionEnd::Reason reason = CompanionEnd::Reason::requested;  // the end it reports
    std::optional<SessionEnd> outcome;                               // how it exited, when it did

private:
    std::string id_;
    BridgeMode mode_;
    bool stopRequested_ = false;
    Options options_;
};

}  // namespace tandril
