#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ModelFixture.h"
#include "app/orchestration/mode-pause/ModePauses.h"
#include "app/orchestration/mode-resume/ModeResume.h"
#include "app/orchestration/mode-switch/ModeSwitchArea.h"
#include "app/orchestration/display-modes/DisplayModes.h"
#include "app/orchestration/mac-back/MacBackBeacons.h"
#include "app/orchestration/session-starts/SessionStarts.h"
#include "app/sessions/DeviceSession.h"
#include "support/areas/FakeCableOrchestration.h"

namespace tandril::orchestration_test {

using Json = nlohmann::json;

// A mode session without a helper: the test says when it reaches a milestone and when it exits.
class FakeSession final : public ModeSession {
public:
    FakeSession(BridgeMode mode, std::optional<std::string> requestId) : requestId_(std::move(requestId)), mode_(mode) {}

    const std::string& id() const override { return id_; }
    BridgeMode mode() const override { return mode_; }
    bool stopRequested() const override { return stopRequested_; }
    bool ending() const override { return ending_; }
    bool authenticated() const override { return authenticated_; }
    std::optional<SessionEnd> exitOutcome() const override { return exitOutcome_; }
    std::optional<SessionEnd> failure() const override { return failure_; }
    CompanionEnd::Reason endReason() const override {
        if (reason) return *reason;
        return stopRequested_ ? CompanionEnd::Reason::requested : CompanionEnd::Reason::ended;
    }
    bool endedOnRequest() const override { return stopRequested_ && !failure_; }
    bool retainsDisplayAdmission() const override { return false; }

    void start() override {
        ++starts;
        if (failStart) throw SessionError(SessionError::Kind::random);
    }
    void end(SessionCause cause, std::optional<std::string> detail) override {
        if (ending_) return;
        ending_ = true;
        failure_ = SessionEnd(cause, std::move(detail));
        ends.push_back(cause);
    }
    void peerEnded(SessionCause cause) override {
        if (ending_) return;
        ending_ = true;
        peerCause = cause;
    }
    void requestStop(SessionCause cause) override {
        if (ending_) return;
        ending_ = true;
        stopRequested_ = true;
        stopCause = cause;
    }
    void shutdown() override { ending_ = true; }
    void configure(const Options& options) override { options_ = options; }
    const Options& options() const override { return options_; }

    void reach(StartWatchdog::Milestone milestone) {
        if (milestone == StartWatchdog::Milestone::authenticated) authenticated_ = true;
        if (onMilestone) onMilestone(milestone);
    }
    // The helper is gone: the outcome is what its stop or failure said, else the given cause.
    void exit(std::optional<SessionCause> cause = std::nullopt) {
        if (stopRequested_ && !failure_) exitOutcome_ = SessionEnd(stopCause);
        else if (peerCause) exitOutcome_ = SessionEnd(*peerCause);
        else if (cause) exitOutcome_ = SessionEnd(*cause);
        ending_ = true;
        if (onExit) onExit();
    }

    bool failStart = false;
    std::optional<CompanionEnd::Reason> reason;
    int starts = 0;
    std::vector<SessionCause> ends;
    SessionCause stopCause = SessionCause::stoppedOnMac;
    std::optional<SessionCause> peerCause;
    std::optional<std::string> requestId_;

private:
    std::string id_ = Uuid::random().upper();
    BridgeMode mode_;
    bool stopRequested_ = false;
    bool ending_ = false;
    bool authenticated_ = false;
    std::optional<SessionEnd> exitOutcome_;
    std::optional<SessionEnd> failure_;
    Options options_;
};

class FakeLauncher final : public ModeSessionLauncher {
public:
    std::shared_ptr<ModeSession> make(const Request& request, SessionChannel channel) override {
        auto session = std::make_shared<FakeSession>(request.mode, request.requestId);
        session->failStart = failNext;
        failNext = false;
        made.push_back(session);
        requests.push_back(request);
        channels.push_back(std::move(channel));
        return session;
    }
    std::vector<std::shared_ptr<FakeSession>> made;
    std::vector<Request> requests;         // what each was made for
    std::vector<SessionChannel> channels;  // and the phone's channel it was given
    bool failNext = false;
};

// The cable orchestration as the session operations see it: listed candidates, statuses, and a
// start that reserves the cable route and records a session in the cable table.
struct FakeCable final : test::FakeCableOrchestration {
    BridgeModel* model = nullptr;
    std::vector<std::string> log;
    std::vector<std::shared_ptr<FakeSession>> sessions;
    bool swallowStarts = false;  // a start that never reaches a reservation

    void selectAdmitted(const std::string& id, BridgeMode mode) override {
        auto status = model->usbStatus(id);
        status.mode = mode;
        statuses[id] = status;
    }
    void enableAdmitted(const std::string& id, bool, Reply reply) override {
        log.push_back("enable " + id);
        if (swallowStarts) return;
        const auto mode = model->usbStatus(id).mode;
        const auto answer = model->reserveRoute("usb:" + id, mode, true, std::vector<std::string>{id});
        const auto* reserved = std::get_if<DeviceSessionOwner::Reserved>(&answer);
        if (!reserved) {
            model->modeSwitch().answerBusyDevice(answer, "usb:" + id, mode, false, reply, [](SessionCause) {});
            return;
        }
        auto session = std::make_shared<FakeSession>(mode, std::nullopt);
        sessions.push_back(session);
        const auto reservation = reserved->reservation;
        std::weak_ptr<BridgeModel> weak = model->weak_from_this();
        std::weak_ptr<FakeSession> weakSession = session;
        session->onExit = [weak, weakSession, id, reservation] {
            auto self = weak.lock();
            auto s = weakSession.lock();
            if (!self || !s) return;
            self->removeCableSession(id);
            const auto end = s->exitOutcome().value_or(SessionEnd(SessionCause::unknown));
            const auto release = [weak, reservation](SessionCause cause) {
                if (auto model = weak.lock()) model->releaseReservation(reservation.token, cause, std::nullopt);
            };
            if (end.cause == SessionCause::cableUnplugged) {
                // The cable went: the switcher may carry the mode on over the phone's Wi-Fi link.
                std::optional<std::string> wifi;
                if (const auto owner = self->cableOwner(id); owner && self->wifiChannel(*owner)) wifi = owner;
                self->modeSwitch().cableLost("usb:" + id, rawValue(s->mode()), end.cause, s->stopRequested(), wifi,
                                             release);
                return;
            }
            release(end.cause);
            self->modeSwitch().exited("usb:" + id, s->id(), s->endedOnRequest());
        };
        model->recordCableSession(id, session, reservation, reply);
        statuses[id].enabled = true;
    }
};

// A model on a main queue over a manual clock, with trusted phones linked over loopback, the
// fake launcher and the fake cable. Tests move time with `advance`.
struct OrchestrationFixture : model_test::ManualTime, model_test::ModelFixture {
    OrchestrationFixture() : ModelFixture(&testClock) {}
    ~OrchestrationFixture() override { stopModel(); }

    // The manual clock under its own type, for the tests to move.
    ManualClock& clock = testClock;
    std::shared_ptr<notify::MemoryNotificationCenter> center = std::make_shared<notify::MemoryNotificationCenter>();
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
    FakeCable cable;

    void start() {
        model = BridgeModel::create({main, runtime, defaults, center, std::make_shared<notify::UnavailableFocusStatus>(),
                                     [this] { return store(); }, 0, false, {}},
                                    false);
        model->orchestration().launcher = launcher;
        cable.model = model.get();
        model->setCables(&cable);
        model->startUp();
        main.drain();
    }

    // Links the phone, as the model fixture does, and runs what its admission queued.
    std::optional<test::DeviceControlChannel> link(const test::DeviceIdentity& phone) {
        auto channel = ModelFixture::link(phone);
        main.drain();
        return channel;
    }

    // The next message of one of `types` the phone receives (skipping others); none within the
    // time. Messages that arrived while the phone waited for something else come first.
    std::optional<Json> nextOf(test::DeviceControlChannel& channel, std::vector<std::string> types, double seconds = 5) {
        const auto wanted = [&](const Json& message) {
            return std::find(types.begin(), types.end(), message.value("type", "")) != types.end();
        };
        auto& early = inbox[&channel];
        for (auto it = early.begin(); it != early.end(); ++it) {
            if (!wanted(*it)) continue;
            Json found = *it;
            early.erase(it);
            return found;
        }
        return onPhone([&]() -> std::optional<Json> {
            for (;;) {
                auto message = channel.receive(seconds);
                if (!message || wanted(*message)) return message;
                early.push_back(*message);
            }
        });
    }

    // Sends from the phone and waits until the model's main queue has handled it.
    void phoneSends(test::DeviceControlChannel& channel, const Json& message) {
        ASSERT_TRUE(channel.send(message));
        // The model answers a ping on the channel's reader after it handed on what came before.
        ASSERT_TRUE(channel.send({{"type", "ping"}}));
        ASSERT_TRUE(nextOf(channel, {"pong"}).has_value());
        main.drain();
    }

    std::map<const test::DeviceControlChannel*, std::vector<Json>> inbox;

    void advance(double seconds) {
        // In steps, so deadlines fire in order near the time they were due; binary-exact steps keep
        // whole-second advances exact.
        const double step = 0.125;
        double left = seconds;
        while (left > 1e-9) {
            const double by = std::min(step, left);
            clock.advance(by);
            left -= by;
            main.drain();
        }
    }

    // The phone says something, so its link counts as freshly proven.
    void refreshLink(test::DeviceControlChannel& channel) {
        ASSERT_TRUE(channel.send({{"type", "ping"}}));
        ASSERT_TRUE(nextOf(channel, {"pong"}).has_value());
        main.drain();
    }

    std::shared_ptr<FakeSession> wifi(const std::string& fp) const {
        const auto s = model->sessions().network[fp];
        return s ? std::static_pointer_cast<FakeSession>(*s) : nullptr;
    }
    std::shared_ptr<FakeSession> usb(const std::string& id) const {
        const auto s = model->sessions().cable[id];
        return s ? std::static_pointer_cast<FakeSession>(*s) : nullptr;
    }
};

// The orchestration fixture with one trusted phone, "Pixel", linked before each test.
struct LinkedPhoneFixture : OrchestrationFixture {
    test::DeviceIdentity phone = trust("Pixel");
    std::string fp = phone.fingerprint();
    std::optional<test::DeviceControlChannel> channel;

    void SetUp() override {
        start();
        channel = link(phone);
        ASSERT_TRUE(channel);
    }

    // A menu start over Wi-Fi; the link answered moments ago, so no probe is sent.
    std::shared_ptr<FakeSession> startFromMenu(BridgeMode mode) {
        model->modeSwitch().activate(fp, mode, "menu", nullptr);
        main.drain();
        return wifi(fp);
    }
};

}  // namespace tandril::orchestration_test
