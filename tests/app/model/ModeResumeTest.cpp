// Resume intents: which end causes and triggers bring a mode back, the hand-over between Wi-Fi and
// the cable, the resume line and stopping resume.
#include "OrchestrationFixture.h"

#include "app/sessions/ModeResumeCopy.h"
#include "app/views/BridgeModelMenuSource.h"

namespace tandril::orchestration_test {
namespace mode_resume_test {

using Milestone = StartWatchdog::Milestone;

struct Resume : LinkedPhoneFixture {
    std::string device;

    void SetUp() override {
        LinkedPhoneFixture::SetUp();
        if (HasFatalFailure()) return;
        device = model->sessionDeviceKey(fp);
    }

    // An intent of Mirror on Wi-Fi that ran `ran` seconds and ended with `cause`.
    void endedIntent(SessionCause cause, double ran) {
        ModeIntents intents;
        const double now = clock.now();
        intents.ran(device, 1, "wifi", now - ran);
        intents.ended(device, 1, cause, false, now);
        model->modeResume().setIntents(intents);
    }

    std::size_t attempts() const { return launcher->made.size(); }
};

enum class Trigger { wake, ended, retryTimer };

struct ResumeCase {
    const char* cause;
    double ran;
    Trigger trigger;
    bool attempts;
};

// What the defaults kept of the intents is what a model starts with; a keeping with a value that is
// not text is none of it.
struct KeptIntents : OrchestrationFixture {};

TEST_F(KeptIntents, AModelStartsWithTheIntentsTheDefaultsKept) {
    struct Case {
        const char* what;
        Json kept;
        std::map<std::string, std::pair<int, std::string>> intents;
    };
    const Case cases[] = {
        {"text values", Json({{"phone-a", "1,wifi"}, {"phone-b", "2,usb"}}), {{"phone-a", {1, "wifi"}}, {"phone-b", {2, "usb"}}}},
        {"a number among them", Json({{"phone-a", "1,wifi"}, {"phone-b", 2}}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stopModel();
        ASSERT_TRUE(defaults->setObject(BridgeModel::modeIntentsKey, c.kept));
        start();
        std::map<std::string, std::pair<int, std::string>> read;
        for (const auto& [device, intent] : model->modeResume().intents()->intents())
            read[device] = {intent.mode, intent.routeKind};
        EXPECT_EQ(read, c.intents);
    }
}

TEST_F(Resume, EachResumeClassAttemptsOnlyOnItsTriggers) {
    const std::vector<ResumeCase> cases = {
        {"wifi-lost", 30, Trigger::wake, true},                 // retry
        {"wifi-lost", 30, Trigger::ended, true},                // retry, the session had settled
        {"wifi-lost", 5, Trigger::ended, false},                // retry, not settled
        {"link-not-answering", 5, Trigger::retryTimer, true},   // transient: retried after 5 s
        {"mac-asleep", 5, Trigger::wake, true},                 // wake
        {"mac-asleep", 5, Trigger::ended, false},
        {"auth-failed", 30, Trigger::wake, true},               // you: a wake or a new route only
        {"auth-failed", 30, Trigger::ended, false},
        {"android-locked", 30, Trigger::wake, false},           // unlock: never by itself
        {"wifi-needs-share", 30, Trigger::wake, false},         // tap: never by itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cause) + " ran " + std::to_string(c.ran));
        endedIntent(*SessionCause::fromRaw(c.cause), c.ran);
        // A first check while the mode is paused sees the route up without attempting.
        model->modePauses().set(true, fp, "test");
        model->linkEvent(LinkEvent::cableChanged);
        advance(1.6);
        ASSERT_EQ(attempts(), 0u);
        model->modePauses().set(false, fp, "test");
        refreshLink(*channel);

        switch (c.trigger) {
            case Trigger::wake: model->linkEvent(LinkEvent::macWoke); break;
            case Trigger::ended: model->linkEvent(LinkEvent::cableChanged); break;
            case Trigger::retryTimer: break;  // the check armed itself for the retry time
        }
        advance(c.trigger == Trigger::retryTimer ? 6 : 1.6);
        EXPECT_EQ(attempts(), c.attempts ? 1u : 0u) << log();
        if (auto session = wifi(fp)) {
            session->exit(SessionCause::stoppedOnMac);
        }
        launcher->made.clear();
        model->modeResume().stop(device, "test", false);
        // The attempt bound and stray checks of this row end here.
        advance(1.6);
    }
}

TEST_F(Resume, AnInterruptedSessionWaitsAndComesBackWhenTheLinkDoes) {
    model->modeSwitch().activate(fp, BridgeMode::mirror, "menu", nullptr);
    main.drain();
    auto session = wifi(fp);
    ASSERT_TRUE(session);
    session->reach(Milestone::authenticated);
    advance(35);
    // The phone's link drops: the session stops with wifi-lost.
    onPhone([&] {
        channel->stopReading();
        return true;
    });
    main.runUntil([&] { return model->controlChannels().state().current.empty(); }, 15);
    ASSERT_TRUE(session->stopRequested());
    EXPECT_EQ(session->stopCause, SessionCause::wifiLost);
    session->exit();
    EXPECT_NE(log().find("[resume] waiting Mirror route=wifi cause=wifi-lost class=retry failures=0 ran=35s link=down "
                         "cable=absent"),
              std::string::npos)
        << log();
    EXPECT_TRUE(center->added().empty()) << "a resuming end is not shown as a notification";
    advance(2);
    EXPECT_EQ(launcher->made.size(), 1u) << "no route: nothing to attempt";

    // The intent outlives the model in the defaults (mode and route kind only).
    EXPECT_EQ(defaults->object(BridgeModel::modeIntentsKey), Json({{device, "1,wifi"}}));

    channel = link(phone);
    ASSERT_TRUE(channel);
    advance(1.6);
    ASSERT_EQ(launcher->made.size(), 2u);
    EXPECT_NE(log().find("[resume] start Mirror route=wifi event=route cause=wifi-lost try=1"), std::string::npos);
}

TEST_F(Resume, AnAttemptThatNeverGetsAReservationIsClosedAfterItsBound) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    cable.listed = {{id, true, true}};
    cable.owners[id] = fp;
    cable.swallowStarts = true;
    ModeIntents intents;
    intents.ran(device, 1, "usb", clock.now() - 30);
    intents.ended(device, 1, SessionCause::cableUnplugged, false, clock.now());
    model->modeResume().setIntents(intents);
    model->linkEvent(LinkEvent::cableChanged);
    advance(1.5);
    ASSERT_EQ(cable.log.size(), 1u);
    EXPECT_NE(log().find("[resume] start Mirror route=usb event=route cause=cable-unplugged try=1"), std::string::npos);
    EXPECT_TRUE(model->modeResume().intents()->intent(device)->attempting);

    // The check re-arms 45 seconds ahead; exactly 45 seconds on, the attempt is still open.
    advance(45);
    EXPECT_TRUE(model->modeResume().intents()->intent(device)->attempting);
    EXPECT_EQ(log().find("try=2"), std::string::npos);
    model->linkEvent(LinkEvent::cableChanged);
    advance(1.5);
    const auto closed = model->modeResume().intents()->intent(device);
    ASSERT_TRUE(closed);
    EXPECT_FALSE(closed->attempting) << "past the bound the attempt counts as not started";
    EXPECT_EQ(closed->failures, 1);
    EXPECT_EQ(cable.log.size(), 1u) << "and waits for the next route, wake or retry";
}

// A refused start ends the resume attempt it was; a refusal of any other start leaves the waiting
// intent as it was.
TEST_F(Resume, ARefusedStartEndsOnlyTheResumeAttemptItWas) {
    endedIntent(SessionCause::wifiLost, 35);
    const auto waiting = model->modeResume().intents()->intent(device);
    ASSERT_TRUE(waiting && !waiting->attempting);
    model->modeSwitch().refuseStart(fp, BridgeMode::mirror, SessionCause::displayUnavailable, nullptr);
    EXPECT_EQ(model->modeResume().intents()->intent(device), waiting);

    auto intents = model->modeResume().intents().get();
    intents.attempted(device);
    model->modeResume().setIntents(intents);
    ASSERT_TRUE(model->modeResume().intents()->intent(device)->attempting);
    model->modeSwitch().refuseStart(fp, BridgeMode::mirror, SessionCause::displayUnavailable, nullptr);
    const auto after = model->modeResume().intents()->intent(device);
    EXPECT_TRUE(!after || !after->attempting) << "the refused attempt is over";
}

TEST_F(Resume, ARunningWifiSessionMovesToAReadyCableAndContinuesOverWifiWhenItGoes) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    model->modeSwitch().activate(fp, BridgeMode::mirror, "menu", nullptr);
    main.drain();
    auto overWifi = wifi(fp);
    ASSERT_TRUE(overWifi);
    overWifi->reach(Milestone::authenticated);
    advance(2);

    // The phone is plugged in and its cable's control link names it.
    cable.listed = {{id, true, true}};
    cable.owners[id] = fp;
    model->linkEvent(LinkEvent::cableChanged);
    advance(1.6);
    EXPECT_NE(log().find("[cable-first] move Mirror route=wifi to=usb"), std::string::npos);
    ASSERT_TRUE(overWifi->stopRequested());
    EXPECT_FALSE(usb(id)) << "the cable starts once the Wi-Fi session has gone";
    overWifi->exit();
    auto overCable = usb(id);
    ASSERT_TRUE(overCable);
    EXPECT_EQ(overCable->mode(), BridgeMode::mirror);
    overCable->reach(Milestone::authenticated);
    EXPECT_EQ(model->modeResume().intents()->intent(device)->routeKind, "usb");
    EXPECT_TRUE(model->peerCompatibility().state().usbAuthenticated.count(id));

    // The cable is pulled while the Wi-Fi link still answers: Mirror carries on over Wi-Fi.
    cable.listed.clear();
    overCable->exit(SessionCause::cableUnplugged);
    main.drain();
    auto again = wifi(fp);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->mode(), BridgeMode::mirror);
    EXPECT_EQ(model->orchestration().continuedNotice->count(fp), 1u);
    EXPECT_NE(log().find("[outcome] usb continued-over-wifi"), std::string::npos);
}

TEST_F(Resume, TheResumeLineAndStoppingResumeFromEitherSide) {
    phoneSends(*channel, {{"type", "mode-resume-capabilities"}, {"version", 1}});
    endedIntent(SessionCause::androidLocked, 30);
    // The device menu's line and its Stop button.
    BridgeModelMenuSource menu(model);
    const auto line = menu.resumeStatus({"usb:none", fp}, "Pixel");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->device, device);
    EXPECT_FALSE(line->working);
    EXPECT_EQ(line->line, ModeResumeCopy::line(*model->modeResume().intents()->intent(device), "Mirror", "Pixel",
                                               true, false));
    EXPECT_EQ(line->cause, SessionCause(SessionCause::androidLocked).macSentence("Mirror", "Pixel"));

    menu.stopResuming(device);
    EXPECT_FALSE(menu.resumeStatus({fp}, "Pixel"));
    EXPECT_EQ(nextOf(*channel, {"mode-resume-cancel"}), Json({{"type", "mode-resume-cancel"}, {"version", 1}}));
    EXPECT_EQ(defaults->object(BridgeModel::modeIntentsKey), Json::object());
    EXPECT_NE(log().find("[resume] stopped by the person source=menu"), std::string::npos);

    // From the phone: forgotten, and nothing is sent back.
    endedIntent(SessionCause::wifiLost, 30);
    phoneSends(*channel, {{"type", "mode-resume-cancel"}, {"version", 1}});
    EXPECT_FALSE(model->modeResume().intents()->intent(device));
    EXPECT_FALSE(nextOf(*channel, {"mode-resume-cancel"}, 0.5));
}

}  // namespace mode_resume_test
}  // namespace tandril::orchestration_test
