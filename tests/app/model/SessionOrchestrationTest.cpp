// Mode starts, start watchdogs, releases and outcomes, busy devices and Remote Mac, driven on the
// model's main queue over a manual clock with fake sessions and a fake cable.
#include "OrchestrationFixture.h"

#include "app/sessions/SessionRequestPolicy.h"
#include "platform/dbus/DBusConnection.h"
#include "platform/defaults/SettingSaves.h"
#include "platform/paths/Paths.h"
#include "platform/sleep/SessionLockWatch.h"
#include "support/Facility.h"
#include "support/SmallDisk.h"
#include "support/TempHome.h"
#include "support/Wait.h"
#include "support/dbus/PrivateBus.h"
#include "support/mirror/FakeLogind.h"

namespace tandril::orchestration_test {
namespace session_orchestration_test {

using Milestone = StartWatchdog::Milestone;

using Orchestration = LinkedPhoneFixture;

TEST_F(Orchestration, AMenuStartRunsTheSessionAndAPersonsStopLeavesNoOutcomeOrIntent) {
    auto session = startFromMenu(BridgeMode::mirror);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->starts, 1);
    ASSERT_EQ(launcher->requests.size(), 1u);
    EXPECT_EQ(launcher->requests[0].deviceLabel, std::optional<std::string>("Pixel")) << "the helper is not told the phone's name";
    // The helper's lane takes the phone's first link from the address its control link proved itself from.
    EXPECT_EQ(launcher->channels[0].peerHost, std::optional<std::string>("127.0.0.1"));
    EXPECT_FALSE(launcher->channels[0].writerStopped());
    EXPECT_EQ(row(fp)->message, "Starting\u2026");
    EXPECT_TRUE(row(fp)->enabled);
    ASSERT_EQ(model->sessions().owner.reservations().size(), 1u);
    EXPECT_EQ(defaults->integer("device-mode." + fp), 1);

    session->reach(Milestone::authenticated);
    const auto intent = model->modeResume().intents()->intent(model->sessionDeviceKey(fp));
    ASSERT_TRUE(intent);
    EXPECT_TRUE(intent->running);
    EXPECT_EQ(defaults->object(BridgeModel::modeIntentsKey), Json({{model->sessionDeviceKey(fp), "1,wifi"}}));

    model->disable(fp);
    EXPECT_EQ(session->stopCause, SessionCause::stoppedOnMac);
    session->exit();
    EXPECT_FALSE(wifi(fp));
    EXPECT_TRUE(model->sessions().owner.reservations().empty());
    EXPECT_TRUE(model->orchestration().deviceOutcomes->empty());
    EXPECT_FALSE(model->modeResume().intents()->intent(model->sessionDeviceKey(fp)));
    EXPECT_FALSE(row(fp)->enabled);
    EXPECT_NE(log().find("[session] exit Mirror route=wifi outcome=stopped-on-mac reason=requested"), std::string::npos);
    EXPECT_NE(log().find("[resume] forgotten route=wifi cause=stopped-on-mac"), std::string::npos);
}

TEST_F(Orchestration, AStartThatNeverListensIsEndedAtTheBoundAndBecomesTheRoutesOutcome) {
    auto session = startFromMenu(BridgeMode::mirror);
    ASSERT_TRUE(session);
    advance(14.9);
    EXPECT_TRUE(session->ends.empty());
    advance(0.2);
    ASSERT_EQ(session->ends, std::vector<SessionCause>{SessionCause::macHelperFailed});
    session->exit();
    const auto outcome = model->outcome(fp);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->cause(), SessionCause::macHelperFailed);
    EXPECT_NE(log().find("[outcome] start bound passed wifi mac-helper-failed"), std::string::npos);
    EXPECT_NE(log().find("[outcome] wifi mac-helper-failed"), std::string::npos);
    EXPECT_EQ(row(fp)->message, "Ready");
    main.drain();
    const auto shown = center->added();
    ASSERT_EQ(shown.size(), 1u) << "a problem end nobody answered is shown";
    EXPECT_EQ(shown[0].content.title, "Pixel");
    EXPECT_EQ(shown[0].content.subtitle, "Mirror");
    model->dismissOutcome(fp);
    EXPECT_TRUE(model->orchestration().deviceOutcomes->empty());
}

TEST_F(Orchestration, OneArmedCheckFollowsTheEarliestDeadlineAndAConsentWaitExtendsIt) {
    auto session = startFromMenu(BridgeMode::mirror);
    ASSERT_TRUE(session);
    session->reach(Milestone::helperListening);
    session->onAndroidWait(true);
    advance(20);
    EXPECT_TRUE(session->ends.empty()) << "a consent wait holds the bound for 120 seconds";
    advance(100.1);
    ASSERT_EQ(session->ends.size(), 1u);
}

TEST_F(Orchestration, AnExpiredCableWatchdogDoesNotEndTheNewerSessionOnTheSameCable) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    cable.listed = {{id, true, true}};
    cable.owners[id] = fp;
    // An older start on the cable that ended before its bound, and a newer start on the same
    // cable: the old deadline passes while the newer session starts.
    const std::vector<std::string> listed{id};
    const auto first = model->reserveRoute("usb:" + id, BridgeMode::mirror, true, listed);
    const auto older = std::get<DeviceSessionOwner::Reserved>(first).reservation;
    auto stale = std::make_shared<FakeSession>(BridgeMode::mirror, std::nullopt);
    ASSERT_TRUE(model->recordCableSession(id, stale, older, nullptr));
    advance(10);
    model->removeCableSession(id);
    auto newer = std::make_shared<FakeSession>(BridgeMode::mirror, std::nullopt);
    model->releaseReservation(older.token, SessionEnd(SessionCause::cableUnplugged), std::nullopt);
    const auto second = model->reserveRoute("usb:" + id, BridgeMode::mirror, true, listed);
    const auto fresh = std::get<DeviceSessionOwner::Reserved>(second).reservation;
    ASSERT_TRUE(model->recordCableSession(id, newer, fresh, nullptr));
    advance(10);
    EXPECT_TRUE(newer->ends.empty()) << "the old start's bound has passed, but the newer start has its own";
    advance(5.5);
    EXPECT_EQ(newer->ends, std::vector<SessionCause>{SessionCause::macHelperFailed});
    EXPECT_TRUE(stale->ends.empty());
}

TEST_F(Orchestration, ARequestWhileBusyIsSwitchedOrAnsweredOnce) {
    channel->send({{"type", "session-outcome-capabilities"}, {"version", 1}, {"now", 0}});
    auto mirror = startFromMenu(BridgeMode::mirror);
    ASSERT_TRUE(mirror);
    mirror->reach(Milestone::authenticated);

    // The same mode: already on, answered with its typed cause.
    const std::string again = Uuid::random().upper();
    phoneSends(*channel, {{"type", "session-request"}, {"version", 1}, {"requestId", again}, {"mode", "mirror"}});
    const auto answer = nextOf(*channel, {"session-request-error"});
    ASSERT_TRUE(answer) << log();
    EXPECT_EQ((*answer)["requestId"], again);
    EXPECT_EQ((*answer)["cause"], "already-on");

    // The same request again is a repeat and is not answered a second time.
    phoneSends(*channel, {{"type", "session-request"}, {"version", 1}, {"requestId", again}, {"mode", "mirror"}});
    EXPECT_FALSE(nextOf(*channel, {"session-request-error"}, 0.5));

    // Another mode: the running session is stopped and the asked one follows its exit.
    phoneSends(*channel, {{"type", "session-request"}, {"version", 1}, {"requestId", Uuid::random().upper()},
                          {"mode", "flow"}});
    EXPECT_TRUE(mirror->stopRequested());
    EXPECT_EQ(row(fp)->message, "Switching to Duzu\u2026");
    mirror->exit();
    auto duzu = wifi(fp);
    ASSERT_TRUE(duzu);
    EXPECT_EQ(duzu->mode(), BridgeMode::flow);
    EXPECT_NE(log().find("[session-request] wifi mode running; switch to flow"), std::string::npos);
}

TEST_F(Orchestration, BadRequestsAreDroppedWithoutAnAnswer) {
    const auto now = static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::system_clock::now().time_since_epoch())
                                                    .count());
    const std::vector<Json> requests = {
        {{"type", "session-request"}, {"version", 1}, {"requestId", Uuid::random().upper()}, {"mode", "camera"}},
        {{"type", "session-request"}, {"version", 1}, {"requestId", "not-a-uuid"}, {"mode", "mirror"}},
        {{"type", "session-request"}, {"version", 1}, {"requestId", Uuid::random().upper()}, {"mode", "mirror"},
         {"sentAt", now - 20000}},
        {{"type", "session-request"}, {"version", 1}, {"requestId", Uuid::random().upper()}, {"mode", "mirror"},
         {"sentAt", now + 3600000}},
        {{"type", "session-request"}, {"version", 1}, {"requestId", Uuid::random().upper()}, {"mode", "mirror"},
         {"extra", true}},
    };
    for (const auto& request : requests) {
        phoneSends(*channel, request);
        EXPECT_FALSE(wifi(fp)) << request.dump();
    }
    EXPECT_FALSE(nextOf(*channel, {"session-request-error"}, 0.5));
    EXPECT_NE(log().find("[one-session] ignored stale request route=link"), std::string::npos);
}

TEST_F(Orchestration, APhonesRequestLiftsThePauseOfItsRouteAndStarts) {
    model->modeSwitch().activate(fp, BridgeMode::mirror, "menu", nullptr);
    main.drain();
    wifi(fp)->exit(SessionCause::peerEnded);
    // A paused device: the phone's request lifts the pause for this route and starts again.
    model->modeSwitch().pause(fp, "menu");
    EXPECT_TRUE(model->modePauses().paused(fp));
    phoneSends(*channel, {{"type", "session-request"}, {"version", 1}, {"requestId", Uuid::random().upper()},
                          {"mode", "mirror"}});
    EXPECT_FALSE(model->modePauses().paused(fp));
    EXPECT_TRUE(wifi(fp));
}

TEST_F(Orchestration, AFailedHelperLaunchReleasesTheHoldAndShowsReady) {
    launcher->failNext = true;
    model->modeSwitch().activate(fp, BridgeMode::flow, "menu", nullptr);
    main.drain();
    EXPECT_FALSE(wifi(fp));
    EXPECT_TRUE(model->sessions().owner.reservations().empty());
    EXPECT_EQ(row(fp)->message, "Ready");
    EXPECT_FALSE(row(fp)->enabled);
    const auto outcome = model->outcome(fp);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->cause(), SessionCause::macHelperFailed);
    // A Duzu start never sets features this peer has not shown it supports.
    const auto& options = launcher->made.back()->options();
    EXPECT_FALSE(options.flowComposition || options.flowClipboard || options.flowTypingContinues);
}

TEST_F(Orchestration, RemoteMacIsRefusedWhileItsSwitchIsOffAndAMalformedRequestClosesTheLink) {
    ASSERT_FALSE(model->accountRoute().state().remoteEnabled.get());
    const auto held = model->controlChannels().state().current.at(fp);
    const std::string request = Uuid::random().upper();
    model->sessionStarts().startRemote(held, request);
    const auto refusal = nextOf(*channel, {"remote-error"});
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, Json({{"type", "remote-error"}, {"requestId", request},
                              {"message", "Remote Mac is turned off on your Mac."}}));
    EXPECT_FALSE(wifi(fp));

    model->sessionStarts().setRemoteEnabled(true);
    EXPECT_EQ(defaults->boolValue("remote-enabled"), true);
    model->sessionStarts().startRemote(held, request);
    auto remote = wifi(fp);
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->mode(), BridgeMode::remote);
    EXPECT_EQ(remote->requestId_, request);
    // Turning the switch off stops the Remote Mac session.
    model->sessionStarts().setRemoteEnabled(false);
    EXPECT_EQ(remote->stopCause, SessionCause::stoppedOnMac);
    remote->exit();

    model->sessionStarts().startRemote(held, std::string("not-a-uuid"));
    EXPECT_TRUE(onPhone([&] { return channel->closedByMac(5); }));
}

TEST_F(Orchestration, ARemoteMacSwitchTheDiskRefusedStaysOff) {
    test::SmallDisk disk(paths::configHome() / "tandril", 256 << 10);
    if (!disk.mounted()) TANDRIL_NEEDS_FACILITY(disk.whyNot());
    std::vector<std::string> told;
    SettingSaves::setTeller([&](const std::string& sentence) { told.push_back(sentence); });
    ASSERT_TRUE(disk.fill());
    model->sessionStarts().setRemoteEnabled(true);
    SettingSaves::setTeller(nullptr);
    EXPECT_FALSE(model->accountRoute().state().remoteEnabled.get()) << "the switch shows a change the disk refused";
    EXPECT_EQ(told, std::vector<std::string>{SettingSaves::notSavedSentence});
    const auto held = model->controlChannels().state().current.at(fp);
    const std::string request = Uuid::random().upper();
    model->sessionStarts().startRemote(held, request);
    const auto refusal = nextOf(*channel, {"remote-error"});
    ASSERT_TRUE(refusal);
    EXPECT_EQ((*refusal)["message"], "Remote Mac is turned off on your Mac.");
}

TEST_F(Orchestration, RemoteMacSaysWhyItCannotStart) {
    model->sessionStarts().setRemoteEnabled(true);
    const auto held = model->controlChannels().state().current.at(fp);
    const auto refusal = [&] {
        const std::string request = Uuid::random().upper();
        model->sessionStarts().startRemote(held, request);
        const auto answer = nextOf(*channel, {"remote-error"});
        return answer ? (*answer)["message"].get<std::string>() : std::string("no answer");
    };
    auto mirror = startFromMenu(BridgeMode::mirror);
    ASSERT_TRUE(mirror);
    EXPECT_EQ(refusal(), "This device is already in use. Turn off its current mode on the Mac first.");
    model->disable(fp);
    mirror->exit();
    bool capture = false;
    model->orchestration().screenCaptureAllowed = [&] { return capture; };
    EXPECT_EQ(refusal(), "Allow Screen Recording and Accessibility for Tandril on your Mac first.");
    capture = true;
    model->orchestration().accessibilityAllowed = [] { return false; };
    EXPECT_EQ(refusal(), "Allow Screen Recording and Accessibility for Tandril on your Mac first.");
    EXPECT_FALSE(wifi(fp)) << "a refusal starts nothing and records no outcome";
    EXPECT_FALSE(model->outcome(fp));
    // A desktop that cannot be shown on the device says so, whatever else allows it.
    model->orchestration().accessibilityAllowed = {};
    model->orchestration().remoteDesktopMissing = "Remote Mac needs an X11 session.";
    EXPECT_EQ(refusal(), "Remote Mac needs an X11 session.");
    EXPECT_FALSE(wifi(fp));
}

// The screen's lock is looked at before every start: a locked screen, or a lock that cannot be
// known, refuses Remote Mac with the sentence the remote session ends with.
TEST_F(Orchestration, RemoteMacNeverStartsOnALockedScreen) {
    model->sessionStarts().setRemoteEnabled(true);
    const auto held = model->controlChannels().state().current.at(fp);
    const auto refusal = [&] {
        model->sessionStarts().startRemote(held, Uuid::random().upper());
        const auto answer = nextOf(*channel, {"remote-error"});
        return answer ? (*answer)["message"].get<std::string>() : std::string("no answer");
    };
    const std::string locked = "The Mac is locked. Unlock it before connecting again.";
    test::PrivateBus bus;
    model->sleepWake().followLock(std::make_unique<SessionLockWatch>(dbus::Connection::open(bus.address()), main));
    EXPECT_EQ(refusal(), locked) << "no session manager: the lock cannot be known";

    // As a systemd-managed GNOME login runs the app: in the user manager's scope, without
    // XDG_SESSION_ID, where the session is the user's graphical one.
    test::ScopedEnvironment gnomeLogin;
    gnomeLogin.unset("XDG_SESSION_ID");
    test::FakeLogind logind{bus.address(), test::FakeLogind::Callers::inTheUserManager};
    logind.setLockedHint(true);
    auto watch = std::make_unique<SessionLockWatch>(dbus::Connection::open(bus.address()), main);
    const SessionLockWatch* followed = watch.get();
    model->sleepWake().followLock(std::move(watch));
    // The session manager answers on the bus, and the watch takes it up on the main queue.
    ASSERT_TRUE(test::waitUntil([&] {
        main.drain();
        return followed->locked();
    }));
    EXPECT_EQ(refusal(), locked);
    EXPECT_FALSE(wifi(fp));

    logind.setLockedHint(false);
    ASSERT_TRUE(test::waitUntil([&] { return !followed->locked(); }));
    const std::string request = Uuid::random().upper();
    model->sessionStarts().startRemote(held, request);
    auto remote = wifi(fp);
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->mode(), BridgeMode::remote);
    model->sessionStarts().setRemoteEnabled(false);
    remote->exit();
}

// Remote Mac works with the screens dark: only the Mac going to sleep stops it.
TEST_F(Orchestration, RemoteMacOutlivesTheScreensSleepingButNotTheMacSleeping) {
    model->sessionStarts().setRemoteEnabled(true);
    model->sessionStarts().startRemote(model->controlChannels().state().current.at(fp), Uuid::random().upper());
    auto remote = wifi(fp);
    ASSERT_TRUE(remote);
    model->sleepWake().screensDidSleep();
    EXPECT_FALSE(remote->stopRequested());
    model->sleepWake().systemWillSleep();
    EXPECT_TRUE(remote->stopRequested());
    EXPECT_EQ(remote->stopCause, SessionCause::macAsleep);
    model->sessionStarts().setRemoteEnabled(false);
    remote->exit();
}

TEST_F(Orchestration, PausingADeviceStopsItsSessionsOnEveryRouteUntilAModeIsAskedAgain) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    cable.listed = {{id, true, true}};
    cable.owners[id] = fp;
    // The cable orchestration ties the cable to the phone for the pause.
    model->orchestration().flowUSBAssociations[id] = fp;
    model->modeSwitch().activate("usb:" + id, BridgeMode::flow, "menu", nullptr);
    auto overCable = usb(id);
    ASSERT_TRUE(overCable);

    const int reconciled = cable.reconciled;
    model->modeSwitch().pause(fp, "menu");
    ASSERT_TRUE(overCable->stopRequested());
    EXPECT_EQ(overCable->stopCause, SessionCause::stoppedOnMac);
    EXPECT_EQ(cable.statuses[id].message, "Stopping USB…");
    EXPECT_FALSE(cable.statuses[id].connected);
    EXPECT_EQ(cable.reconciled, reconciled + 1);
    EXPECT_TRUE(model->modePauses().paused("usb:" + id)) << "one pause for the device on every route";
    overCable->exit();
    model->modeSwitch().pause(fp, "menu");
    const std::string pause = "[mode-pause] pause route=wifi source=menu";
    const auto text = log();
    ASSERT_NE(text.find(pause), std::string::npos);
    EXPECT_EQ(text.find(pause, text.find(pause) + 1), std::string::npos) << "a second pause logs nothing";

    // A paused device refuses a start that bypasses the menu, with the person's own cause.
    std::optional<SessionCause> answer;
    model->modeSwitch().enable(fp, false, [&](SessionCause cause) { answer = cause; });
    main.drain();
    EXPECT_EQ(answer, SessionCause::stoppedOnMac);
    EXPECT_FALSE(model->outcome(fp)) << model->outcome(fp)->cause().rawValue();

    model->modeSwitch().activate(fp, BridgeMode::mirror, "menu", nullptr);
    main.drain();
    EXPECT_FALSE(model->modePauses().paused(fp));
    EXPECT_NE(log().find("[mode-pause] resume route=wifi source=menu"), std::string::npos);
    EXPECT_TRUE(wifi(fp));
}

TEST_F(Orchestration, ARequestForADeviceStillStartingIsRefusedOnce) {
    const auto held = model->reserveRoute(fp, BridgeMode::mirror, true, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<DeviceSessionOwner::Reserved>(held));
    const std::string request = Uuid::random().upper();
    phoneSends(*channel, {{"type", "session-request"}, {"version", 1}, {"requestId", request}, {"mode", "flow"}});
    const auto answer = nextOf(*channel, {"session-request-error"});
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["requestId"], request);
    EXPECT_FALSE(answer->contains("cause")) << "this phone never said it reads typed outcomes";
    EXPECT_EQ((*answer)["message"], SessionCause(SessionCause::stillStarting).legacyAndroidMessage("Duzu"));
    EXPECT_FALSE(nextOf(*channel, {"session-request-error"}, 0.5)) << "answered once";
    const auto text = log();
    EXPECT_NE(text.find("[one-session] refused Duzu route=wifi: device still starting route=wifi"), std::string::npos);
    EXPECT_NE(text.find("[session-request] answered flow: not started over wifi"), std::string::npos);
}

TEST_F(Orchestration, WhenACableTurnsOutToBeThePhonesTheLaterSessionStopsOnce) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    auto overWifi = (model->modeSwitch().activate(fp, BridgeMode::mirror, "menu", nullptr), main.drain(), wifi(fp));
    ASSERT_TRUE(overWifi);
    cable.listed = {{id, true, true}};
    model->modeSwitch().activate("usb:" + id, BridgeMode::flow, "menu", nullptr);
    auto overCable = usb(id);
    ASSERT_TRUE(overCable) << "nobody owns the cable yet: another device as far as the owner knows";

    cable.owners[id] = fp;
    model->reconcileSessionDevices();
    EXPECT_TRUE(overCable->stopRequested());
    EXPECT_FALSE(overWifi->stopRequested()) << "the earlier session keeps running";
    EXPECT_EQ(cable.statuses[id].message, "Stopping USB…");
    model->reconcileSessionDevices();
    const auto text = log();
    const std::string line = "[one-session] merged device key; stopping the later session route=usb";
    const auto first = text.find(line);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find(line, first + 1), std::string::npos);
}

TEST_F(Orchestration, APhonesRequestTakesAnIdleCableExceptMirrorAskedOverWifi) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    cable.listed = {{id, true, true}};
    cable.owners[id] = fp;
    struct Case {
        const char* mode;
        bool onCable;
    };
    for (const Case c : {Case{"mirror", false}, Case{"external-display", true}, Case{"flow", true}}) {
        SCOPED_TRACE(c.mode);
        phoneSends(*channel, {{"type", "session-request"}, {"version", 1}, {"requestId", Uuid::random().upper()},
                              {"mode", c.mode}});
        EXPECT_EQ(usb(id) != nullptr, c.onCable);
        EXPECT_EQ(wifi(fp) != nullptr, !c.onCable);
        if (auto s = usb(id)) s->exit(SessionCause::stoppedOnMac);
        if (auto s = wifi(fp)) s->exit(SessionCause::stoppedOnMac);
    }
    EXPECT_NE(log().find("[session-request] start mirror over wifi (Mirror goes over Wi-Fi)"), std::string::npos);
    EXPECT_NE(log().find("[usb-request] start flow via control link"), std::string::npos);
}

TEST_F(Orchestration, AMenuStartOverAQuietLinkStartsOnThePhonesAnswerWithoutARefusal) {
    advance(6);  // the link's last word is older than the 5 seconds a proof lasts
    model->modeSwitch().activate(fp, BridgeMode::mirror, "menu", nullptr);
    main.drain();
    EXPECT_FALSE(wifi(fp)) << "the start waits for the probe";
    ASSERT_TRUE(nextOf(*channel, {"ping"}));
    ASSERT_TRUE(channel->send({{"type", "pong"}}));
    // The answer proves the link: the start goes ahead with no time passing on the links' clock.
    ASSERT_TRUE(main.runUntil([&] { return wifi(fp) != nullptr; }, 15));
    EXPECT_EQ(wifi(fp)->starts, 1);
    EXPECT_FALSE(model->outcome(fp));
    EXPECT_EQ(log().find("not started"), std::string::npos) << log();
}

TEST_F(Orchestration, AMenuStartWhoseLinkDoesNotAnswerIsRefusedAndTheLinkMarkedDead) {
    advance(6);  // the link's last word is older than the 5 seconds a proof lasts
    model->modeSwitch().activate(fp, BridgeMode::mirror, "menu", nullptr);
    main.drain();
    EXPECT_FALSE(wifi(fp)) << "the start waits for the probe";
    // The phone does not answer the probe's ping; its grace runs on the control timers' clock.
    ASSERT_TRUE(main.runUntil([&] { return model->outcome(fp).has_value(); }, 15));
    EXPECT_EQ(model->outcome(fp)->cause(), SessionCause::linkNotAnswering);
    EXPECT_EQ(row(fp)->message, MacLinkDiagnosis::unreachable("Pixel"));
    EXPECT_TRUE(model->controlChannels().link().probeFailed.count(fp));
    EXPECT_NE(log().find("[link] mode choice found the link dead; closed"), std::string::npos);
    EXPECT_FALSE(wifi(fp));
}

}  // namespace session_orchestration_test
}  // namespace tandril::orchestration_test
