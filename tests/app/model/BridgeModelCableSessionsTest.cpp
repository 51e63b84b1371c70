// Mode sessions on the cable route through the real model: Android's requests on the cable, the
// start over the cable tool's test build (the real tool over the USB device double, as a child
// process), the finish with its cause, and the cable handed back to its idle listener. Shell
// scripts stand in for the mode helpers.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>

#include "CableToolFixture.h"
#include "app/usb/USBRequestListener.h"
#include "platform/net/Socket.h"
#include "platform/udev/UsbAttachMonitor.h"
#include "support/usb/Companion.h"

#ifdef CABLE_AGENT_TESTBED

namespace tandril::model_test {
namespace {

using usb_agent::device_double::Companion;

struct CableSessions : CableToolFixture {
    // The wall clock the model reads; shared, since the model outlives this fixture's members.
    std::shared_ptr<double> wall = std::make_shared<double>(1.8e9);

    CableSessions() : CableToolFixture("cable-sessions") {}

    void SetUp() override {
        model = BridgeModel::create({main, runtime, defaults, std::make_shared<notify::MemoryNotificationCenter>(),
                                     std::make_shared<notify::UnavailableFocusStatus>(), [this] { return store(); },
                                     preferredPort, false, [wall = wall] { return *wall; }});
        useModeHelper();
        startCable();
    }

    // The idle listener of each present cable without a session, as the base link wiring keeps it.
    void serveListeners() {
        auto& pool = *model->cableArea().state().listeners;
        std::weak_ptr<BridgeModel> weak = model;
        pool.wanted = [weak] {
            std::set<std::string> ids;
            if (auto self = weak.lock())
                for (const auto& device : self->usbDevices())
                    if (device.present && !self->sessions().cable[device.id]) ids.insert(device.id);
            return ids;
        };
        const std::string executable = tool;
        Queue* queue = &main;
        pool.makeListener = [this, executable, queue](const std::string& device) {
            USBRequestListener::Options options;
            options.executable = executable;
            options.main = queue;
            auto run = USBRequestListener::listen(device, options);
            runs.push_back(run);
            return run;
        };
        pool.onRequest = [weak](const std::string& device, const USBSessionRequest& request) {
            auto self = weak.lock();
            if (self && self->cableSessions().admitRequest(request.tap, request.sentTenths, "usb"))
                self->cableSessions().receiveRequest(device, request.mode, request.tap);
        };
        pool.reconcile();
    }
    std::optional<SessionOutcome> outcome() const { return model->outcome("usb:" + id); }
    int tenthsAgo(int tenths) const {
        return (DeviceSessionOwner::wallClockTenths(*wall) - tenths + 65536) % 65536;
    }
};

TEST_F(CableSessions, AndroidAsksForMirrorOverTheCableAndTheHelpersFailureEndsIt) {
    // The helper loses its peer once the test says so.
    mirrorHelper("while [ ! -f \"$D/lose\" ]; do sleep 0.05; done\necho 'QVMIRROR peer-lost reason=timeout'\nexec sleep 30");
    serveListeners();
    auto listenRun = acceptRun();
    ASSERT_TRUE(listenRun);
    ASSERT_TRUE(listenRun->write(usb_agent::device_double::session_request(2, 1, 0x6F9619FF, tenthsAgo(5))));

    // The listen run ends; the start frees the cable, reserves and runs the helper and the stream.
    Companion::Bootstrap boot;
    auto streamRun = nextRun(boot);
    ASSERT_TRUE(streamRun);
    EXPECT_EQ(boot.secret.size(), 32u);
    auto helperSide = net::acceptConnection(modeHelperPort, uptimeNow() + 10);
    ASSERT_TRUE(helperSide);
    ASSERT_TRUE(model->sessions().cable[id]);
    EXPECT_EQ(model->usbStatus(id).mode, BridgeMode::mirror);
    EXPECT_TRUE(model->usbStatus(id).enabled);
    EXPECT_TRUE(model->cableArea().state().listeners->listeners().empty());  // the stream run holds the cable alone

    // The helper loses its peer: the cable still lists the phone, so after the presence wait the
    // end keeps its cause, and the cable's listener runs again.
    std::ofstream(folder / "lose").flush();
    ASSERT_TRUE(main.runUntil([&] { return outcome().has_value(); }, 20));
    EXPECT_EQ(outcome()->cause().rawValue(), SessionCause(SessionCause::cableFailed).rawValue()) << log();
    EXPECT_FALSE(model->sessions().cable[id]);
    EXPECT_EQ(model->usbStatus(id).message, "Ready \u00b7 open Mirror to reconnect");
    EXPECT_FALSE(model->usbStatus(id).enabled);
    EXPECT_TRUE(acceptRun());  // the listener re-armed after the session
    const auto text = log();
    EXPECT_NE(text.find("[usb-request] start mirror"), std::string::npos);
    EXPECT_NE(text.find("[usb-request] cable free"), std::string::npos);
    EXPECT_EQ(defaults->boolValue("usb-started." + id), std::nullopt);  // only a start on the Mac marks the cable
    EXPECT_NE(text.find("[usb] start 1 source=android"), std::string::npos);
    EXPECT_NE(text.find("[session] exit Mirror route=usb outcome=cable-failed"), std::string::npos);

    // No link reads the phone's outcomes, so nobody heard the answer: the phone's retry of the
    // same tap is admitted.
    EXPECT_TRUE(model->cableSessions().admitRequest("6f9619ff", tenthsAgo(5), "usb"));
}

TEST_F(CableSessions, AMenuStartUnpluggedMidSessionEndsAsUnplugged) {
    mirrorHelper("exec sleep 30");
    ASSERT_TRUE(model->modeSwitch().selectUSB(id, BridgeMode::mirror));
    model->modeSwitch().enableUSB(id, false, nullptr);
    EXPECT_EQ(defaults->boolValue("usb-started." + id), true);  // the Mac has used this cable
    Companion::Bootstrap boot;
    auto streamRun = nextRun(boot);
    ASSERT_TRUE(streamRun);
    auto helperSide = net::acceptConnection(modeHelperPort, uptimeNow() + 10);
    ASSERT_TRUE(helperSide);
    EXPECT_EQ(log().find("[usb-request]"), std::string::npos);  // a start on the Mac writes no request lines

    std::ofstream(folder / "unplugged").flush();
    streamRun.reset();  // the link goes away under the tool
    ASSERT_TRUE(main.runUntil([&] { return outcome().has_value(); }, 20));
    EXPECT_EQ(outcome()->cause(), SessionCause::cableUnplugged);
    EXPECT_FALSE(model->sessions().cable[id]);
    EXPECT_TRUE(model->sessions().owner.reservations().empty());
}

TEST_F(CableSessions, AStaleFinishLeavesTheNewerSessionAlone) {
    mirrorHelper("exec sleep 30");
    ASSERT_TRUE(model->modeSwitch().selectUSB(id, BridgeMode::mirror));
    model->modeSwitch().enableUSB(id, false, nullptr);
    // The start follows the freeing of the cable's idle listen run.
    ASSERT_TRUE(main.runUntil([&] { return bool(model->sessions().cable[id]); }, 20));
    const auto first = *model->sessions().cable.token(id);
    model->modeSwitch().disableUSB(id, SessionCause::stoppedOnMac);
    EXPECT_EQ(model->usbStatus(id).message, "Stopping USB\u2026");
    // A requested stop does not wait for the cable, and a person's stop leaves no outcome to show (a
    // lost cable's would).
    ASSERT_TRUE(main.runUntil([&] { return !model->sessions().cable[id]; }, 20));
    EXPECT_FALSE(outcome()) << outcome()->cause().rawValue();

    model->modeSwitch().enableUSB(id, false, nullptr);
    ASSERT_TRUE(main.runUntil([&] { return bool(model->sessions().cable[id]); }, 20));
    const auto second = *model->sessions().cable.token(id);
    ASSERT_NE(first, second);
    // A late finish of the first session (its watchdog, its presence wait) changes nothing.
    model->cableSessions().finish(id, first, CableModeSessions::CheckedPresence{});
    model->cableSessions().finish(id, first, std::nullopt);
    EXPECT_TRUE(model->sessions().cable[id]);
    EXPECT_EQ(model->sessions().cable.token(id), second);
    EXPECT_TRUE(model->usbStatus(id).enabled);
    model->modeSwitch().disableUSB(id, SessionCause::stoppedOnMac);
    ASSERT_TRUE(main.runUntil([&] { return !model->sessions().cable[id]; }, 20));
}

TEST_F(CableSessions, RequestAdmissionDropsStaleAndRepeatedTaps) {
    struct Case {
        std::optional<std::string> tap;
        std::optional<int> sent;  // tenths before the Mac's clock; negative: ahead of it
        bool admitted;
    };
    const std::vector<Case> cases = {
        {"00000001", 100, true},    {"00000002", 101, false}, {"00000003", -600, true},
        {"00000004", -601, false},  {std::nullopt, 5000, false}, {std::nullopt, std::nullopt, true},
        {std::nullopt, std::nullopt, true},  // no tap: never a duplicate
        {"00000001", std::nullopt, false},   // answered within the minute
    };
    for (const auto& c : cases) {
        const std::optional<int> sent = c.sent ? std::optional(tenthsAgo(*c.sent)) : std::nullopt;
        EXPECT_EQ(model->cableSessions().admitRequest(c.tap, sent, "usb"), c.admitted)
            << c.tap.value_or("-") << " " << c.sent.value_or(0);
    }
    EXPECT_NE(log().find("[one-session] ignored stale request route=usb age=10s"), std::string::npos);
    // A refusal nobody can hear forgets the tap, so the phone's retry is admitted.
    model->sleepWake().systemWillSleep();
    model->cableSessions().receiveRequest(id, AndroidSessionMode::mirror, "00000001");
    ASSERT_TRUE(outcome());
    EXPECT_EQ(outcome()->cause(), SessionCause::macAsleep);
    EXPECT_TRUE(model->cableSessions().admitRequest("00000001", std::nullopt, "usb"));
}

TEST_F(CableSessions, RequestsAreRefusedInTheirOrder) {
    mirrorHelper("exec sleep 30");
    std::optional<SessionCause> answer;
    const auto ask = [&](AndroidSessionMode mode) {
        answer.reset();
        model->cableSessions().receiveAdmitted(id, mode, [&](SessionCause cause) { answer = cause; });
        return answer;
    };
    // External Display from a cable the Mac never used and no phone proved: untrusted, or first
    // the screen recording it lacks.
    model->orchestration().screenCaptureAllowed = [] { return false; };
    EXPECT_EQ(ask(AndroidSessionMode::externalDisplay), SessionCause::screenRecording);
    model->orchestration().screenCaptureAllowed = [] { return true; };
    EXPECT_EQ(ask(AndroidSessionMode::externalDisplay), SessionCause::untrustedCable);
    EXPECT_NE(log().find("[usb-request] refused external-display: untrusted-cable"), std::string::npos);
    // Mirror from the same cable starts; while it runs an External Display request switches.
    EXPECT_EQ(ask(AndroidSessionMode::mirror), std::nullopt);
    ASSERT_TRUE(main.runUntil([&] { return bool(model->sessions().cable[id]); }, 20)) << log();
    EXPECT_EQ(model->usbStatus(id).message, "Starting Mirror\u2026");
    model->cableSessions().receiveAdmitted(id, AndroidSessionMode::externalDisplay, nullptr);
    EXPECT_NE(log().find("[usb-request] switch to external-display"), std::string::npos);
    model->modeSwitch().disableUSB(id, SessionCause::stoppedOnMac);
    ASSERT_TRUE(main.runUntil([&] { return !model->sessions().cable[id]; }, 20));
    // A start asked while a paused mode: the phone hears it is stopped on the Mac, nothing recorded.
    model->dismissOutcome("usb:" + id);
    model->modePauses().set(true, "usb:" + id, "menu");
    answer.reset();
    model->cableSessions().enable(id, true, [&](SessionCause cause) { answer = cause; });
    EXPECT_EQ(answer, SessionCause::stoppedOnMac);
    EXPECT_FALSE(outcome());
    // Sleep comes first, even for a device that is gone.
    model->sleepWake().systemWillSleep();
    EXPECT_EQ(ask(AndroidSessionMode::mirror), SessionCause::macAsleep);
}

TEST_F(CableSessions, AHelperThatCannotLaunchEndsTheStartWithItsCause) {
    SessionPlatform platform;
    platform.helperPath = [this](BridgeMode) { return (folder / "no-such-helper").string(); };
    model->cableSessions().setPlatform(platform);
    ASSERT_TRUE(model->modeSwitch().selectUSB(id, BridgeMode::mirror));
    auto answer = std::make_shared<std::optional<SessionCause>>();
    model->cableSessions().start(id, true, [answer](SessionCause cause) { *answer = cause; });
    // The session never ran: the finish needs no exit of a helper (only the presence wait of a
    // problem end while the phone is still listed).
    ASSERT_TRUE(main.runUntil([&] { return outcome().has_value(); }, 20));
    EXPECT_FALSE(model->sessions().cable[id]);
    EXPECT_TRUE(model->sessions().owner.reservations().empty());
    EXPECT_EQ(*answer, outcome()->cause());  // Android hears the outcome's cause
    EXPECT_EQ(model->usbStatus(id).message, "Ready \u00b7 open Mirror to reconnect");
    EXPECT_NE(log().find("[usb-request] not started: session start failed"), std::string::npos);
}

TEST_F(CableSessions, CableDuzuWithoutTheSoundLaneRunsWithoutLanesAndShowsTheSoundNotice) {
    script("helper", "cat >/dev/null\necho 'QVFLOW listening port=" + std::to_string(net::localPort(modeHelperPort)) +
                         "'\necho 'QVFLOW authenticated route=cable'\nexec sleep 30");
    ASSERT_TRUE(model->modeSwitch().selectUSB(id, BridgeMode::flow));
    model->modeSwitch().enableUSB(id, false, nullptr);
    ASSERT_TRUE(main.runUntil([&] { return bool(model->sessions().cable[id]); }, 20));
    const std::string key = "usb:" + id;
    ASSERT_TRUE(main.runUntil([&] { return model->orchestration().flowSoundNotice->contains(key); }, 20));
    EXPECT_EQ(model->orchestration().flowSoundNotice->at(key),
              CompanionEnd::cableFlowSoundNotice(model->usbDisplayName(id), false));
    EXPECT_TRUE(model->usbStatus(id).connected);
    // No control lane was asked for: the phone does not speak the sound lane.
    EXPECT_EQ(log().find("no cable control channel for device="), std::string::npos);
    model->modeSwitch().disableUSB(id, SessionCause::stoppedOnMac);
    EXPECT_FALSE(model->orchestration().flowSoundNotice->contains(key));
    ASSERT_TRUE(main.runUntil([&] { return !model->sessions().cable[id]; }, 20));
}

}  // namespace
}  // namespace tandril::model_test

#endif
