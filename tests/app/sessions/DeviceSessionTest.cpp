#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "HelperScriptFixture.h"
#include "app/sessions/DeviceSession.h"
#include "platform/dispatch/MainQueue.h"
#include "support/Interrupts.h"
#include "support/TempHome.h"

namespace tandril {
namespace {
using test::readFile;
using test::ScopedEnvironment;
using test::TempFolder;

// The helpers' scripts and a main queue that the test drives, with what the sessions send and say.
class DeviceSessionTest : public HelperScriptFixture {
protected:
    DeviceSessionTest() : HelperScriptFixture("tandril-session") {}

    std::vector<nlohmann::json> sent;
    std::vector<std::pair<std::string, bool>> states;
    int exits = 0;

    std::shared_ptr<DeviceSession> session(BridgeMode mode, SessionPlatform p, bool writerStopped = false) {
        SessionChannel channel;
        channel.send = [this](const nlohmann::json& m) { sent.push_back(m); };
        channel.writerStopped = [writerStopped] { return writerStopped; };
        auto s = DeviceSession::create(mode, channel, std::string("req-1"), std::string("Pixel"), std::move(p), queue);
        s->onState = [this](const std::string& t, bool c) { states.emplace_back(t, c); };
        s->onExit = [this] { ++exits; };
        return s;
    }
    std::shared_ptr<DeviceSession> session(BridgeMode mode) { return session(mode, platform()); }

    std::shared_ptr<DeviceSession> runToExit(std::shared_ptr<DeviceSession> s) {
        EXPECT_TRUE(runUntil([&] { return exits > 0; }));
        return s;
    }
    std::vector<nlohmann::json> ofType(const std::string& type) const {
        std::vector<nlohmann::json> out;
        for (const auto& m : sent)
            if (m.value("type", "") == type) out.push_back(m);
        return out;
    }
};

// A Mirror for the phone's sound alone asks the phone for its sound alone; any other asks for the
// picture as well.
TEST_F(DeviceSessionTest, ASoundOnlyMirrorAsksThePhoneForItsSoundAlone) {
    for (const bool soundOnly : {true, false}) {
        SCOPED_TRACE(soundOnly ? "sound only" : "picture and sound");
        sent.clear();
        exits = 0;
        helper("cat >/dev/null\necho 'QVMIRROR listening port=40000'\nexit 0");
        auto s = session(BridgeMode::mirror);
        s->soundOnly = soundOnly;
        s->start();
        runToExit(s);
        const auto starts = ofType("start");
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].contains("audioOnly"), soundOnly);
        if (soundOnly) {
            EXPECT_EQ(starts[0]["audioOnly"], true);
        }
    }
}

TEST_F(DeviceSessionTest, HandsTheSecretFromStandardInputToThePhoneOnceAndStopsOnRequest) {
    auto secretFile = folder / "secret";
    auto argsFile = folder / "args";
    helper("echo \"$@\" > '" + argsFile.string() + "'\n"
           "od -An -tx1 | tr -d ' \\n' > '" + secretFile.string() + "'\n"
           "trap 'exit 0' TERM\n"
           "echo 'QVFLOW listening port=40000'\necho 'QVFLOW listening port=40001'\n"
           "echo 'QVFLOW authenticated route=wifi'\nwhile :; do sleep 0.05; done");
    auto s = session(BridgeMode::flow);
    std::vector<StartWatchdog::Milestone> milestones;
    s->onMilestone = [&](StartWatchdog::Milestone m) { milestones.push_back(m); };
    s->start();
    int pid = s->helperPid();
    ASSERT_TRUE(runUntil([&] { return s->authenticated(); }));

    auto starts = ofType("start");
    ASSERT_EQ(starts.size(), 1u);  // the second listening line sends nothing
    auto start = starts[0];
    EXPECT_EQ(start["sessionId"], s->id());
    EXPECT_EQ(start["mode"], 3);
    EXPECT_EQ(start["port"], 40000);
    EXPECT_EQ(start["flowProtocol"], 3);
    EXPECT_EQ(start["requestId"], "req-1");
    EXPECT_EQ(start.size(), 7u);
    // The helper read the session secret and then the shared transfer secret, and nothing else.
    std::string secret = start["secret"];
    ASSERT_EQ(secret.size(), 64u);
    ASSERT_TRUE(flowTransferSecret());
    EXPECT_EQ(readFile(secretFile).substr(0, 64), secret);
    EXPECT_EQ(readFile(secretFile).size(), 128u);
    EXPECT_EQ(readFile(argsFile).find(secret), std::string::npos);
    EXPECT_FALSE(s->hasSecret());
    EXPECT_EQ(milestones, (std::vector<StartWatchdog::Milestone>{StartWatchdog::Milestone::helperListening,
                                                                 StartWatchdog::Milestone::startSent,
                                                                 StartWatchdog::Milestone::authenticated}));
    EXPECT_EQ(states.back(), (std::pair<std::string, bool>("Connected", true)));

    s->requestStop(SessionCause::macAsleep);
    s->requestStop(SessionCause::macQuit);
    runToExit(s);
    EXPECT_EQ(s->exitOutcome(), SessionEnd(SessionCause::macAsleep));
    EXPECT_EQ(s->endReason(), CompanionEnd::Reason::requested);
    EXPECT_TRUE(s->endedOnRequest());
    ASSERT_FALSE(ofType("stop").empty());
    EXPECT_EQ(ofType("stop")[0]["sessionId"], s->id());
    EXPECT_FALSE(alive(pid));
    queue.drain();
    EXPECT_EQ(exits, 1);
}

TEST_F(DeviceSessionTest, TwoDuzuSessionsShareTheTransferSecretButNotTheSessionSecret) {
    helper("od -An -tx1 | tr -d ' \\n' > \"$OUT\"\necho 'QVFLOW listening port=40000'\nexec sleep 30");
    std::vector<std::string> read;
    for (int i = 0; i < 2; ++i) {
        ScopedEnvironment env;
        auto out = folder / ("in" + std::to_string(i));
        env.set("OUT", out.string());
        auto s = session(BridgeMode::flow);
        s->start();
        ASSERT_TRUE(runUntil([&] { return s->sentStart(); }));
        read.push_back(readFile(out));
        s->requestStop();
        runToExit(s);
        exits = 0;
    }
    ASSERT_EQ(read[0].size(), 128u);
    EXPECT_NE(read[0].substr(0, 64), read[1].substr(0, 64));
    EXPECT_EQ(read[0].substr(64), read[1].substr(64));
}

// How a helper's end becomes the session's outcome.
TEST_F(DeviceSessionTest, OutcomeOfEachWayAHelperEnds) {
    struct Case {
        const char* name;
        std::string script;
        SessionCause outcome;
        CompanionEnd::Reason reason;
        bool stopFirst = false;
        double within = 0;  // seconds from the start to the exit's report, where that is the point
    };
    // Each reads its secret first, as the helpers do.
    const std::string listen = "cat >/dev/null\necho 'QVMIRROR listening port=40000'\n";
    const std::string auth = listen + "echo 'QVMIRROR authenticated route=wifi'\n";
    const std::vector<Case> cases = {
        {"exits before authenticating", listen + "exit 3", SessionCause::macHelperFailed,
         CompanionEnd::Reason::helperExited},
        {"exits after authenticating", auth + "exit 0", SessionCause::unknown, CompanionEnd::Reason::helperExited},
        {"crashes", auth + "kill -SEGV $$", SessionCause::macHelperCrashed, CompanionEnd::Reason::helperCrashed},
        {"peer ended", auth + "echo 'QVMIRROR peer-ended reason=stopped'\nexec sleep 30",
         SessionCause::stoppedOnAndroid, CompanionEnd::Reason::ended},
        {"peer lost", auth + "echo 'QVMIRROR peer-lost reason=timeout'\nexec sleep 30", SessionCause::wifiLost,
         CompanionEnd::Reason::transportLost},
        {"disconnected", auth + "echo 'QVMIRROR disconnected'\nexec sleep 30", SessionCause::peerEnded,
         CompanionEnd::Reason::disconnected},
        // Its last line is read before its exit is taken, though a child it left keeps the output open.
        {"disconnected and gone, its child still holding the output",
         auth + "echo 'QVMIRROR disconnected'\nsleep 20 &\nexit 0", SessionCause::peerEnded,
         CompanionEnd::Reason::disconnected, false, 8},
        {"ignores SIGTERM after a stop", auth + "trap '' TERM\nwhile :; do sleep 0.05; done",
         SessionCause::stoppedOnMac, CompanionEnd::Reason::requested, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exits = 0;
        records.clear();
        helper(c.script);
        auto s = session(BridgeMode::mirror);
        s->start();
        int pid = s->helperPid();
        if (c.stopFirst) {
            ASSERT_TRUE(runUntil([&] { return s->authenticated(); }));
            s->requestStop();
        }
        const Seconds started = uptimeNow();
        runToExit(s);
        if (c.within > 0) {
            EXPECT_LT(uptimeNow() - started, c.within);
        }
        ASSERT_TRUE(s->exitOutcome());
        EXPECT_EQ(s->exitOutcome()->cause, c.outcome);
        EXPECT_EQ(s->endReason(), c.reason);
        EXPECT_FALSE(alive(pid));
        EXPECT_FALSE(s->hasLiveProcess());
    }
}

TEST_F(DeviceSessionTest, CrashIsLoggedAndAHelperTheWatchdogKillsEndsAsHung) {
    helper("cat >/dev/null\necho 'QVMIRROR alive'\nexec sleep 30");
    auto p = platform();
    p.watchdogTimeout = 0.5;
    auto s = session(BridgeMode::mirror, p);
    s->start();
    runToExit(s);
    EXPECT_EQ(s->exitOutcome(), SessionEnd(SessionCause::macHelperHung));
    EXPECT_EQ(s->endReason(), CompanionEnd::Reason::helperHung);
    EXPECT_NE(std::find(records.begin(), records.end(),
                        std::pair<std::string, std::string>("session", "helper-end mode=1 cause=mac-helper-hung")),
              records.end());
    // The failure's sentence is what the device row shows last.
    EXPECT_EQ(states.back().first, *s->failureMessage());
}

TEST_F(DeviceSessionTest, GarbageLongAndFloodedOutputLeavesTheStatusLinesIntact) {
    // A 10,000-byte line holding the tag, bytes that are not UTF-8, a flood of junk, a listening
    // line on port 80, then a real one behind a logging prefix.
    helper("head -c 10000 /dev/zero | tr '\\0' 'x'; echo ' QVMIRROR listening port=41000'\n"
           "printf '\\377\\376 QVMIRROR\\n'\n"
           "i=0; while [ $i -lt 2000 ]; do echo 'noise noise noise noise noise'; i=$((i+1)); done\n"
           "echo 'QVMIRROR listening port=80'\n"
           "echo '2026-01-01 helper: QVMIRROR listening port=42000'\nexec sleep 30");
    auto s = session(BridgeMode::mirror);
    s->start();
    ASSERT_TRUE(runUntil([&] { return s->sentStart(); }));
    ASSERT_EQ(ofType("start").size(), 1u);
    EXPECT_EQ(ofType("start")[0]["port"], 42000);
    s->requestStop();
    runToExit(s);
}

TEST_F(DeviceSessionTest, AnUnterminatedLastLineIsNoStatusLine) {
    // Cut off at the end of the output, the line never ended: it is not acted on.
    helper("cat >/dev/null\nprintf 'QVMIRROR listening port=42000'");
    auto s = session(BridgeMode::mirror);
    s->start();
    runToExit(s);
    EXPECT_FALSE(s->sentStart());
    EXPECT_TRUE(ofType("start").empty());
}

TEST_F(DeviceSessionTest, MirrorStateLinesAndCloseRequest) {
    // Each ended as a terminal may end it: spaces, a carriage return, then the newline.
    helper("printf 'x QVMIRROR mic-active version=1 \\r\\n'\nprintf 'QVMIRROR capture-paused reason=locked version=1\\r\\n'\n"
           "printf 'QVMIRROR close-request version=1  \\r\\n'\nexec sleep 30");
    auto s = session(BridgeMode::mirror);
    s->start();
    runToExit(s);
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states[1], (std::pair<std::string, bool>("Phone microphone on", true)));
    EXPECT_EQ(states[2],
              (std::pair<std::string, bool>("Android is locked. Unlock it on Android to resume Mirror.", false)));
    EXPECT_EQ(s->exitOutcome(), SessionEnd(SessionCause::stoppedOnMac));
    EXPECT_EQ(s->endReason(), CompanionEnd::Reason::requested);
}

// A signal the app handles interrupts the wait for the helper's next line: the lines after it
// still arrive and are acted on.
TEST_F(DeviceSessionTest, ASignalWhileWaitingForTheHelperLosesNoLine) {
    const auto go = folder / "go";
    helper("printf 'QVMIRROR mic-active version=1\\n'\nwhile [ ! -e '" + go.string() +
           "' ]; do sleep 0.01; done\nprintf 'QVMIRROR close-request version=1\\n'\nexec sleep 30");
    const test::HandledSignal handled;
    auto s = session(BridgeMode::mirror);
    s->start();
    ASSERT_TRUE(runUntil([&] { return states.size() >= 2; }));
    test::interruptEveryThread();
    std::ofstream(go.string()) << "";
    runToExit(s);
    EXPECT_EQ(s->exitOutcome(), SessionEnd(SessionCause::stoppedOnMac));
    EXPECT_EQ(s->endReason(), CompanionEnd::Reason::requested);
}

TEST_F(DeviceSessionTest, DisconnectedWithAStoppedWriterIsWifiLostAndDuzuProfileIsScaled) {
    helper("echo 'QVFLOW profile display=6F9619FF-8B86-D011-B42D-00C04FC964FF width=2400 height=1080 zoom=200'\n"
           "echo 'QVFLOW profile display=6F9619FF-8B86-D011-B42D-00C04FC964FF width=2400 height=1080 zoom=50'\n"
           "echo 'QVFLOW disconnected'\nexec sleep 30");
    auto s = session(BridgeMode::flow, platform(), true);
    std::vector<std::pair<double, double>> sizes;
    s->onFlowProfile = [&](const std::string&, double w, double h) { sizes.emplace_back(w, h); };
    s->start();
    runToExit(s);
    EXPECT_EQ(sizes, (std::vector<std::pair<double, double>>{{1200, 540}}));
    EXPECT_EQ(s->exitOutcome(), SessionEnd(SessionCause::wifiLost));
}

TEST_F(DeviceSessionTest, RefusedStartsLaunchNothing) {
    auto p = platform();
    p.accessibility = [] { return false; };
    p.screenRecording = [] { return false; };
    auto flow = session(BridgeMode::flow, p);
    try {
        flow->start();
        FAIL();
    } catch (const SessionError& e) {
        EXPECT_EQ(e.kind(), SessionError::Kind::accessibility);
        EXPECT_EQ(sessionCauseForStartError(e), SessionCause::accessibility);
    }
    EXPECT_FALSE(flow->hasLiveProcess());
    try {
        session(BridgeMode::remote, p)->start();
        FAIL();
    } catch (const SessionError& e) {
        EXPECT_EQ(e.kind(), SessionError::Kind::permission);
        // This desktop has no Screen Recording switch to send the person to.
        EXPECT_STREQ(e.what(), "External Display and Remote Mac need an X11 session or GNOME, which let Tandril record the "
                               "screen. Log in with one, then try again.");
    }

    auto missing = platform();
    missing.helperPath = [this](BridgeMode) { return (folder / "absent").string(); };
    auto s = session(BridgeMode::mirror, missing);
    EXPECT_ANY_THROW(s->start());
    EXPECT_FALSE(s->hasSecret());
    EXPECT_FALSE(s->hasLiveProcess());
}

TEST_F(DeviceSessionTest, StartCheckEndsAHelperThatNeverListens) {
    ManualClock clock;
    MainQueue manual(clock);
    helper("exec sleep 30");
    SessionChannel channel;
    channel.send = [this](const nlohmann::json& m) { sent.push_back(m); };
    auto s = DeviceSession::create(BridgeMode::mirror, channel, std::nullopt, std::nullopt, platform(), manual);
    s->onExit = [this] { ++exits; };
    s->start();
    clock.advance(19);
    manual.drain();
    EXPECT_FALSE(s->ending());
    clock.advance(2);
    manual.drain();
    EXPECT_TRUE(s->ending());
    ASSERT_TRUE(s->failure());
    EXPECT_EQ(*s->failure()->detail, "The Mac could not start this mode. Check its permissions and try again.");
    EXPECT_EQ(s->endReason(), CompanionEnd::Reason::startTimeout);
    EXPECT_TRUE(manual.runUntil([&] { return exits > 0; }, 20));
    EXPECT_EQ(s->exitOutcome()->cause, SessionCause::macHelperFailed);
}

TEST_F(DeviceSessionTest, ShutdownKillsAHelperThatIgnoresSigterm) {
    helper("trap '' TERM\necho 'QVMIRROR listening port=40000'\nwhile :; do sleep 0.05; done");
    auto s = session(BridgeMode::mirror);
    s->start();
    int pid = s->helperPid();
    ASSERT_TRUE(runUntil([&] { return s->sentStart(); }));
    s->shutdown();
    EXPECT_FALSE(s->hasLiveProcess());
    runToExit(s);
    EXPECT_EQ(s->exitOutcome(), SessionEnd(SessionCause::macQuit));
    EXPECT_FALSE(alive(pid));
}

// The launch's arguments and environment, without running anything.
TEST(DeviceSessionLaunch, ArgumentsAndEnvironmentPerMode) {
    ScopedEnvironment env;
    env.set("CORVANE_DISPLAY_LIFECYCLE_TOKEN", "leak");
    env.set("CORVANE_DISPLAY_PUBLICATION_EVIDENCE", "/leak");
    env.set("CORVANE_DEVICE_LABEL", "leak");
    MainQueue queue;
    SessionPlatform p;
    p.helperPath = SessionPlatform::helpersIn("/h");
    auto make = [&](BridgeMode mode, std::optional<std::string> label = std::nullopt) {
        return DeviceSession::create(mode, {}, std::nullopt, std::move(label), p, queue);
    };

    auto flow = make(BridgeMode::flow);
    flow->flowCopySelection = true;
    EXPECT_EQ(flow->launchPlan().arguments,
              (std::vector<std::string>{"--secret-stdin", "--transfer-secret", "--shared-arrangement"}));
    flow->flowComposition = flow->flowClipboard = flow->flowSensitiveFields = flow->flowDeviceEdges =
        flow->flowScrollPoints = flow->flowTypingContinues = true;
    EXPECT_EQ(flow->launchPlan().arguments,
              (std::vector<std::string>{"--secret-stdin", "--transfer-secret", "--shared-arrangement",
                                        "--composition", "--clipboard", "--copy-selection", "--sensitive-fields",
                                        "--device-edges", "--scroll-points", "--typing-continues"}));
    EXPECT_EQ(flow->launchPlan().executable, "/h/glide-agent");

    auto remote = make(BridgeMode::remote).operator->()->launchPlan();
    EXPECT_EQ(remote.arguments, (std::vector<std::string>{"--secret-stdin", "--live"}));
    EXPECT_EQ(remote.environment.set.at("CORVANE_CAPTURE_MAIN_DISPLAY"), "1");
    for (const char* name : {"CORVANE_DISPLAY_LIFECYCLE_TOKEN", "CORVANE_DISPLAY_PUBLICATION_EVIDENCE",
                             "PELLION_DISPLAY_SELECTION", "CORVANE_DEVICE_LABEL"})
        EXPECT_TRUE(remote.environment.unset.count(name)) << name;

    auto sound = make(BridgeMode::mirror);
    sound->soundOnly = true;
    auto soundPlan = sound->launchPlan();
    EXPECT_EQ(soundPlan.executable, "/h/CorvaneMirror") << "the mirror helper's name as the build places it";
    EXPECT_EQ(soundPlan.arguments, (std::vector<std::string>{"--secret-stdin"}));
    EXPECT_EQ(soundPlan.environment.set.at("CORVANE_AUDIO_ONLY"), "1");
    EXPECT_EQ(soundPlan.environment.set.at("CORVANE_ROUTE_POLICY"), "wifi");
    EXPECT_EQ(soundPlan.environment.set.at("CORVANE_PORT"), "0");

    auto labelled = make(BridgeMode::mirror, std::string(" \tPix\x07" "el 7 ")).operator->()->launchPlan();
    EXPECT_EQ(labelled.environment.set.at("CORVANE_DEVICE_LABEL"), "Pixel 7");
    auto blank = make(BridgeMode::mirror, std::string("\x01\x02 \t ")).operator->()->launchPlan();
    EXPECT_TRUE(blank.environment.unset.count("CORVANE_DEVICE_LABEL"));
    EXPECT_EQ(cleanedDeviceLabel(std::string(100, 'a')), std::string(64, 'a'));
    EXPECT_EQ(cleanedDeviceLabel("Tab\u200Bl\u00e9t"), "Tabl\u00e9t");
    // The address the device's control link proved itself from reaches the helper; without one
    // (a channel with no network peer) the variable is taken out of what the helper inherits.
    EXPECT_TRUE(soundPlan.environment.unset.count("TANDRIL_PROVEN_ADDRESS"));
    SessionChannel proven;
    proven.peerHost = "192.168.1.23";
    const auto overWifi = DeviceSession::create(BridgeMode::flow, proven, std::nullopt, std::nullopt, p, queue)->launchPlan();
    EXPECT_EQ(overWifi.environment.set.at("TANDRIL_PROVEN_ADDRESS"), "192.168.1.23");
}

}  // namespace
}  // namespace tandril
