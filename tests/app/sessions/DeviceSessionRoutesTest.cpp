// Device sessions over the cable and the sound lane, External Display's retirement, the cable
// Mirror stop gate and the display lines, with shell scripts standing in for the helpers.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "HelperScriptFixture.h"
#include "app/sessions/DeviceModeSession.h"
#include "app/sessions/DeviceSession.h"
#include "app/sessions/FirstUsePermission.h"
#include "platform/dispatch/MainQueue.h"
#include "support/TempHome.h"

namespace tandril {
namespace {
using test::readFile;
using test::ScopedEnvironment;
using test::TempFolder;
using json = nlohmann::json;
using Milestone = StartWatchdog::Milestone;

struct FakeCable : SessionCable {
    std::optional<SessionCause> cause;
    std::vector<std::string> calls;
    int armedMode = 0;
    int armedPort = 0;
    std::array<std::uint8_t, 32> armedSecret{};
    std::optional<CableMuxControl> armedMux;

    std::optional<SessionCause> failureCause() const override { return cause; }
    void arm(int mode, int port, const std::array<std::uint8_t, 32>& secret,
             const std::optional<CableMuxControl>& mux) override {
        calls.push_back("arm");
        armedMode = mode;
        armedPort = port;
        armedSecret = secret;
        armedMux = mux;
    }
    void listenerReady() override { calls.push_back("listenerReady"); }
    void authenticatedOverCable() override { calls.push_back("authenticated"); }
    void stop() override { calls.push_back("stop"); }
    void finishAfterHelper(double) override { calls.push_back("finishAfterHelper"); }
    void finishAfterHelperBlocking(double) override { calls.push_back("finishAfterHelperBlocking"); }
    bool called(const std::string& name) const { return std::count(calls.begin(), calls.end(), name) > 0; }
};

struct FakeSoundLane : SessionSoundLane {
    std::vector<std::pair<int, std::array<std::uint8_t, 32>>> starts;
    int stops = 0;
    void start(int port, const std::array<std::uint8_t, 32>& secret) override { starts.emplace_back(port, secret); }
    void stop() override { ++stops; }
};

std::string hex(const std::array<std::uint8_t, 32>& bytes) {
    std::string out;
    char digits[3];
    for (auto b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        out += digits;
    }
    return out;
}

std::size_t entries(const char* folder) {
    std::size_t count = 0;
    for (auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++count;
    }
    return count;
}

// Whether this process is back to `before` threads, besides the one ThreadSanitizer starts of its
// own once it has work.
bool threadsBackTo(std::size_t before) {
#if defined(__SANITIZE_THREAD__)
    const std::size_t sanitizerThreads = 1;
#else
    const std::size_t sanitizerThreads = 0;
#endif
    return entries("/proc/self/task") <= before + sanitizerThreads;
}

json displayReport(const std::string& route, const std::string& phase) {
    return {{"version", 5},
            {"deviceId", "3F2504E0-4F89-11D3-9A0C-0305E82C3301"},
            {"nativeWidth", 2400},
            {"nativeHeight", 1080},
            {"zoomPercent", 100},
            {"route", route},
            {"phase", phase},
            {"deviceName", "Pixel"},
            {"modes",
             {{{"width", 2400}, {"height", 1080}, {"fps", 60}, {"profile", "high"}},
              {{"width", 1920}, {"height", 1080}, {"fps", 60}, {"profile", "high"}}}},
            {"selectedWidth", 2400},
            {"selectedHeight", 1080},
            {"selectedFps", 60},
            {"selectedProfile", "high"}};
}
const char* const displayDevice = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

// The helpers' scripts, a manual clock for the gates' deadlines and a main queue driven by the
// test; real time still passes for the scripts.
class DeviceSessionRoutes : public HelperScriptFixture {
protected:
    DeviceSessionRoutes() : HelperScriptFixture("tandril-routes", true) {}

    std::vector<json> sent;
    std::vector<std::pair<std::string, bool>> states;
    std::vector<std::string> displayErrors;
    std::vector<Milestone> milestones;
    std::vector<bool> androidWaits;
    int exits = 0;
    bool displayOnline = false;
    int hdrGuards = 0;

    SessionPlatform platform() {
        SessionPlatform p = HelperScriptFixture::platform();
        p.virtualDisplayOnline = [this](const std::string& id) {
            EXPECT_EQ(id, displayDevice);
            return displayOnline;
        };
        auto evidence = folder / "evidence";
        p.makeEvidence = [evidence](const std::string& id) {
            return DisplayStateEvidence::create(id, evidence, evidence,
                                                [](const std::filesystem::path&) { return DisplayStateEvidence::Sample{}; });
        };
        p.makeHDRGuard = [this] {
            ++hdrGuards;
            PhysicalHDRGuard::Platform none;
            none.onlineDisplays = [] { return std::vector<PhysicalHDRGuard::OnlineDisplay>{}; };
            none.lookup = [] { return PhysicalHDRGuard::HDRFunctions{}; };
            return PhysicalHDRGuard::create(none);
        };
        return p;
    }

    void observe(const std::shared_ptr<DeviceSession>& s) {
        s->onState = [this](const std::string& t, bool c) { states.emplace_back(t, c); };
        s->onExit = [this] { ++exits; };
        s->onDisplayError = [this](const std::string& t) { displayErrors.push_back(t); };
        s->onAndroidWait = [this](bool w) { androidWaits.push_back(w); };
        s->onMilestone = [this](Milestone m) { milestones.push_back(m); };
    }
    std::shared_ptr<DeviceSession> overCable(BridgeMode mode, std::shared_ptr<FakeCable> cable,
                                             std::optional<CableMuxControl> mux = std::nullopt) {
        auto s = DeviceSession::createOverCable(mode, cable, std::move(mux), std::string("Pixel"), std::nullopt,
                                                platform(), queue);
        observe(s);
        return s;
    }
    std::shared_ptr<DeviceSession> overWifi(BridgeMode mode, std::optional<DisplayModeSelection> selection = {}) {
        SessionChannel channel;
        channel.send = [this](const json& m) { sent.push_back(m); };
        channel.writerStopped = [] { return false; };
        auto s = DeviceSession::create(mode, channel, std::nullopt, std::string("Pixel"), selection, platform(), queue);
        observe(s);
        return s;
    }

    void advance(double seconds) {
        clock.advance(seconds);
        queue.drain();
    }
    bool stated(const std::string& text) const {
        return std::any_of(states.begin(), states.end(), [&](auto& s) { return s.first == text; });
    }
    bool recorded(const std::string& category, const std::string& message) const {
        return std::find(records.begin(), records.end(), std::pair<std::string, std::string>(category, message)) !=
               records.end();
    }
    std::size_t ofType(const std::string& type) const {
        return std::count_if(sent.begin(), sent.end(), [&](const json& m) { return m.value("type", "") == type; });
    }
};

TEST_F(DeviceSessionRoutes, CableSessionArmsTheTransportWithTheSecretAndRefusesAnotherRoute) {
    auto secretFile = folder / "secret";
    helper("od -An -tx1 | tr -d ' \\n' > '" + secretFile.string() + "'\n"
           "echo \"$CORVANE_ROUTE_POLICY\" > '" + (folder / "route").string() + "'\n"
           "echo 'QVFLOW listening port=40000'\necho 'QVFLOW listening port=40001'\n"
           "echo 'QVFLOW authenticated route=wifi'\nexec sleep 30");
    auto cable = std::make_shared<FakeCable>();
    CableMuxControl mux;
    mux.lanes.push_back({"control", 7001, {}});
    mux.lanes[0].token.fill(0xAB);
    auto s = overCable(BridgeMode::flow, cable, mux);
    s->start();
    int pid = s->helperPid();
    ASSERT_TRUE(runUntil([&] { return exits > 0; }));

    // Armed once, with the secret the helper read and the lanes, then the listener started.
    EXPECT_EQ(std::count(cable->calls.begin(), cable->calls.end(), "arm"), 1);
    EXPECT_EQ(cable->armedMode, 3);
    EXPECT_EQ(cable->armedPort, 40000);
    EXPECT_EQ(readFile(secretFile).substr(0, 64), hex(cable->armedSecret));
    ASSERT_TRUE(cable->armedMux);
    EXPECT_EQ(cable->armedMux->lanes[0].token[0], 0xAB);
    EXPECT_TRUE(cable->called("listenerReady"));
    EXPECT_EQ(readFile(folder / "route"), "cable\n");
    EXPECT_TRUE(sent.empty());
    // Authenticated over Wi-Fi while running over the cable.
    EXPECT_FALSE(cable->called("authenticated"));
    EXPECT_FALSE(s->authenticated());
    EXPECT_EQ(s->exitOutcome()->cause, SessionCause::authFailed);
    EXPECT_EQ(s->endReason(), CompanionEnd::Reason::wrongRoute);
    EXPECT_TRUE(cable->called("finishAfterHelper"));
    EXPECT_EQ(milestones, (std::vector<Milestone>{Milestone::helperListening, Milestone::startSent}));
    EXPECT_FALSE(alive(pid));
}

TEST_F(DeviceSessionRoutes, CableProgressFailureAndTheDuzuNudge) {
    helper("cat >/dev/null\nexec sleep 30");
    auto cable = std::make_shared<FakeCable>();
    cable->cause = SessionCause::cableUnplugged;
    auto s = overCable(BridgeMode::flow, cable);
    s->accessoryPromptPossible = false;
    s->start();
    cable->onProgress({SessionCable::Progress::Kind::accessoryReady, true});
    cable->onProgress({SessionCable::Progress::Kind::awaitingAccessory});
    s->accessoryPromptPossible = true;
    cable->onProgress({SessionCable::Progress::Kind::awaitingAccessory});
    cable->onProgress({SessionCable::Progress::Kind::tunnelUp});
    cable->onChange("Preparing the cable");
    EXPECT_EQ(milestones, (std::vector<Milestone>{Milestone::androidAnswered, Milestone::mediaConnected}));
    EXPECT_EQ(androidWaits, (std::vector<bool>{true, true}));
    EXPECT_EQ(states.back(), (std::pair<std::string, bool>("Preparing the cable", false)));

    advance(11.9);
    EXPECT_FALSE(stated("Waiting for Android. Open Tandril on Android, and turn on Tandril Input if Android turned "
                        "it off."));
    advance(0.2);
    EXPECT_TRUE(stated("Waiting for Android. Open Tandril on Android, and turn on Tandril Input if Android turned "
                       "it off."));

    cable->onFailure("The cable was unplugged.");
    cable->onFailure("Later failure");
    cable->onChange("ignored once stopping");
    ASSERT_TRUE(runUntil([&] { return exits > 0; }));
    EXPECT_EQ(s->exitOutcome(), SessionEnd(SessionCause::cableUnplugged, std::string("The cable was unplugged.")));
    EXPECT_EQ(s->endReason(), CompanionEnd::Reason::cable);
    EXPECT_NE(states.back().first, "ignored once stopping");
}

// The model hears Android's wait through the mode session that wraps the device session.
TEST_F(DeviceSessionRoutes, TheModeSessionPassesAndroidsWaitOn) {
    helper("cat >/dev/null\nexec sleep 30");
    auto cable = std::make_shared<FakeCable>();
    auto session = std::make_shared<DeviceModeSession>(overCable(BridgeMode::flow, cable));
    std::vector<bool> heard;
    session->onAndroidWait = [&](bool waiting) { heard.push_back(waiting); };
    session->start();
    cable->onProgress({SessionCable::Progress::Kind::accessoryReady, false});
    cable->onProgress({SessionCable::Progress::Kind::accessoryReady, true});
    EXPECT_EQ(heard, (std::vector<bool>{false, true}));
}

TEST_F(DeviceSessionRoutes, RemoteMacOverTheCableIsRefusedBeforeAnyPrompt) {
    auto p = platform();
    int prompts = 0;
    p.screenRecording = [&] { return ++prompts > 0; };
    auto s = DeviceSession::createOverCable(BridgeMode::remote, std::make_shared<FakeCable>(), std::nullopt,
                                            std::nullopt, std::nullopt, p, queue);
    try {
        s->start();
        FAIL();
    } catch (const SessionError& e) {
        EXPECT_EQ(e.kind(), SessionError::Kind::usbMode);
        EXPECT_EQ(sessionCauseForStartError(e), SessionCause::unknown);
    }
    EXPECT_EQ(prompts, 0);
    EXPECT_FALSE(s->hasLiveProcess());
}

TEST_F(DeviceSessionRoutes, SoundLaneStartsOnTheListeningLineAndItsEndsBecomeCauses) {
    struct Case {
        const char* name;
        CompanionEnd::Reason reason;
        SessionEnd outcome;
        CompanionEnd::Reason endReason;
    };
    const std::vector<Case> cases = {
        {"Android's error", CompanionEnd::Reason::androidError, SessionEnd(SessionCause::peerEnded),
         CompanionEnd::Reason::androidError},
        {"lane closed", CompanionEnd::Reason::ended, SessionEnd(SessionCause::cableFailed, std::string("Lane closed")),
         CompanionEnd::Reason::ended},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exits = 0;
        auto secretFile = folder / "secret";
        helper("od -An -tx1 | tr -d ' \\n' > '" + secretFile.string() + "'\n"
               "echo \"$CORVANE_AUDIO_ONLY $CORVANE_ROUTE_POLICY\" > '" + (folder / "env").string() + "'\n"
               "echo 'QVMIRROR listening port=41000'\nexec sleep 30");
        auto lane = std::make_shared<FakeSoundLane>();
        auto s = DeviceSession::createSoundOver(lane, std::string("Pixel"), platform(), queue);
        observe(s);
        s->start();
        ASSERT_TRUE(runUntil([&] { return s->sentStart(); }));
        ASSERT_EQ(lane->starts.size(), 1u);
        EXPECT_EQ(lane->starts[0].first, 41000);
        EXPECT_EQ(hex(lane->starts[0].second), readFile(secretFile));
        EXPECT_EQ(readFile(folder / "env"), "1 cable\n");
        EXPECT_FALSE(s->hasSecret());

        lane->onEnded(c.reason, std::string("Lane closed"));
        ASSERT_TRUE(runUntil([&] { return exits > 0; }));
        EXPECT_EQ(s->exitOutcome(), c.outcome);
        EXPECT_EQ(s->endReason(), c.endReason);
        EXPECT_GE(lane->stops, 1);
    }
}

// A stop asked of a sound session ends its lane at once, not only once the helper has gone.
TEST_F(DeviceSessionRoutes, StoppingASoundSessionStopsItsLaneBeforeTheHelperEnds) {
    helper("od -An -tx1 > /dev/null\necho 'QVMIRROR listening port=41000'\nexec sleep 30");
    auto lane = std::make_shared<FakeSoundLane>();
    auto s = DeviceSession::createSoundOver(lane, std::string("Pixel"), platform(), queue);
    observe(s);
    s->start();
    ASSERT_TRUE(runUntil([&] { return s->sentStart(); }));
    s->requestStop();
    EXPECT_EQ(lane->stops, 1);
    ASSERT_TRUE(runUntil([&] { return exits > 0; }));
    EXPECT_EQ(s->exitOutcome(), SessionEnd(SessionCause::stoppedOnMac));
}

// A cable Mirror helper that announced stop control gets SIGUSR1 and the session waits for
// Android's confirmation; `onSignal` is what the script prints when it gets it.
TEST_F(DeviceSessionRoutes, CableMirrorStopWaitsForAndroidsConfirmation) {
    struct Case {
        const char* name;
        std::string onSignal;
        bool settles;
        double advanceBy;
        SessionCause outcome;
        CompanionEnd::Reason reason;
    };
    const std::vector<Case> cases = {
        {"stopped line", "echo 'QVMIRROR stopped cleanup=complete'", true, 2, SessionCause::stoppedOnMac,
         CompanionEnd::Reason::requested},
        {"peer-ended with clean-up", "echo 'QVMIRROR peer-ended reason=stopped cleanup=complete'", true, 2,
         SessionCause::stoppedOnMac, CompanionEnd::Reason::requested},
        {"legacy helper", "echo 'QVMIRROR stop-legacy version=1'", false, 0, SessionCause::stoppedOnMac,
         CompanionEnd::Reason::requested},
        {"no confirmation", ":", false, 12, SessionCause::androidNotAnswering, CompanionEnd::Reason::stopUnconfirmed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exits = 0;
        states.clear();
        helper("cat >/dev/null\ntrap \"" + c.onSignal + "\" USR1\ntrap 'exit 0' TERM\n"
               "echo 'QVMIRROR stop-control-ready version=1'\necho 'QVMIRROR listening port=40000'\n"
               "echo 'QVMIRROR authenticated route=cable'\nwhile :; do sleep 0.05; done");
        auto cable = std::make_shared<FakeCable>();
        auto s = overCable(BridgeMode::mirror, cable);
        s->start();
        int pid = s->helperPid();
        ASSERT_TRUE(runUntil([&] { return s->authenticated(); }));
        EXPECT_TRUE(cable->called("authenticated"));
        EXPECT_TRUE(s->mirrorStopControlReady());
        s->requestStop();
        EXPECT_EQ(s->mirrorStopGate().phase, MirrorStopGate::Phase::waiting);
        EXPECT_EQ(states.back(), (std::pair<std::string, bool>("Stopping Android Mirror\u2026", false)));
        if (c.settles) {
            ASSERT_TRUE(runUntil([&] { return s->mirrorStopGate().phase == MirrorStopGate::Phase::settling; }));
            // The helper keeps running until the settling time is over.
            advance(1.9);
            EXPECT_TRUE(s->hasLiveProcess());
        }
        advance(c.advanceBy);
        ASSERT_TRUE(runUntil([&] { return exits > 0; }));
        EXPECT_EQ(s->exitOutcome()->cause, c.outcome);
        EXPECT_EQ(s->endReason(), c.reason);
        EXPECT_TRUE(cable->called("stop"));
        EXPECT_FALSE(alive(pid));
        if (c.outcome == SessionCause::androidNotAnswering) {
            EXPECT_TRUE(stated("Mirror ended. Finishing on this Mac\u2026"));
        }
    }
}

TEST_F(DeviceSessionRoutes, CableMirrorHelperThatLeavesByItselfWaitsForTheGate) {
    helper("cat >/dev/null\necho 'QVMIRROR stop-control-ready version=1'\necho 'QVMIRROR listening port=40000'\n"
           "echo 'QVMIRROR authenticated route=cable'\nexit 0");
    auto cable = std::make_shared<FakeCable>();
    auto s = overCable(BridgeMode::mirror, cable);
    s->start();
    ASSERT_TRUE(runUntil([&] { return stated("Waiting for Android Mirror to stop\u2026"); }));
    EXPECT_EQ(exits, 0);
    advance(11.9);
    EXPECT_EQ(exits, 0);
    advance(0.2);
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(s->exitOutcome(), SessionEnd(SessionCause::peerEnded));
}

// A helper that leaves a child of its own holding the output pipe: its exit is still reported,
// and the session lets go of the pipe when it goes.
TEST_F(DeviceSessionRoutes, AHelpersLeftoverChildNeitherHoldsTheExitNorTheSession) {
    auto leftover = folder / "leftover";
    helper("cat >/dev/null\nsleep 30 &\necho $! > '" + leftover.string() + "'\nexit 0");
    auto s = overWifi(BridgeMode::mirror);
    s->start();
    ASSERT_TRUE(runUntil([&] { return exits > 0; }));
    EXPECT_EQ(s->exitOutcome()->cause, SessionCause::macHelperFailed);
    auto began = std::chrono::steady_clock::now();
    s.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    int pid = std::stoi(readFile(leftover));
    ::kill(pid, SIGKILL);
}

TEST(MirrorStopGate, Transitions) {
    MirrorStopGate gate;
    gate.captureStopped(0);
    gate.advance(100);
    EXPECT_EQ(gate, MirrorStopGate());  // nothing happens while idle
    gate.begin(10);
    EXPECT_EQ(gate.deadline, 22);
    gate.captureStopped(22);  // too late
    EXPECT_EQ(gate.phase, MirrorStopGate::Phase::waiting);
    gate.captureStopped(13);
    EXPECT_EQ(gate.phase, MirrorStopGate::Phase::settling);
    EXPECT_EQ(gate.deadline, 15);
    gate.advance(14.9);
    EXPECT_EQ(gate.phase, MirrorStopGate::Phase::settling);
    gate.advance(15);
    EXPECT_EQ(gate.phase, MirrorStopGate::Phase::released);
    EXPECT_FALSE(gate.deadline);

    MirrorStopGate unanswered;
    unanswered.begin(0);
    unanswered.advance(12);
    EXPECT_EQ(unanswered.phase, MirrorStopGate::Phase::failed);
    unanswered.helperAndTransportEnded();
    EXPECT_EQ(unanswered.phase, MirrorStopGate::Phase::released);

    MirrorStopGate helperGone;
    helperGone.begin(0);
    helperGone.helperAndTransportEnded();
    EXPECT_EQ(helperGone.phase, MirrorStopGate::Phase::waiting);
    helperGone.advance(12);
    EXPECT_EQ(helperGone.phase, MirrorStopGate::Phase::released);
}

// The extend helper's lifecycle: ready with the session's token, listening on the lifecycle path,
// the mode report and the applied configuration, and the display's removal acknowledged on SIGUSR1.
TEST_F(DeviceSessionRoutes, ExternalDisplayStartsOnItsLifecycleAndRetiresItsDisplayOnStop) {
    const std::size_t fdsBefore = entries("/proc/self/fd");
    const std::size_t threadsBefore = entries("/proc/self/task");
    {
        ScopedEnvironment env;
        env.set("REPORT", displayReport("wifi", "confirmed").dump());
        env.set("CORVANE_DISPLAY_LIFECYCLE_TOKEN", "stale");
        helper("cat >/dev/null\nt=\"$CORVANE_DISPLAY_LIFECYCLE_TOKEN\"\n"
               "echo \"$PELLION_DISPLAY_SELECTION|$CORVANE_DISPLAY_PUBLICATION_EVIDENCE\" > '" +
               (folder / "env").string() + "'\n"
               "trap 'echo \"QVEXTEND lifecycle-stopped version=1 token=$t display=7 removed=1\"; exit 0' USR1\n"
               "echo 'QVEXTEND lifecycle-ready version=1 token=stale'\n"  // another session's display
               "echo \"QVEXTEND lifecycle-ready version=1 token=$t\"\n"
               "echo 'QVEXTEND listening port=40000'\necho 'QVEXTEND listening port=40001'\n"
               "echo \"QVEXTEND display-modes $REPORT\"\necho 'QVEXTEND authenticated route=wifi'\n"
               "echo 'QVEXTEND display-config {\"width\":2400,\"height\":1080,\"fps\":60,\"zoomPercent\":100,"
               "\"deviceId\":\"" + std::string(displayDevice) + "\"}'\n"
               "echo 'QVEXTEND text-untyped count=2'\n"
               "while :; do sleep 0.05; done");
        DisplayModeSelection selection{"3f2504e0-4f89-11d3-9a0c-0305e82c3301", {2400, 1080, 60, "high"}};
        auto s = overWifi(BridgeMode::display, selection);
        std::vector<DisplayModeChoice> applied;
        s->onDisplayApplied = [&](const DisplayModeChoice& c) { applied.push_back(c); };
        s->start();
        ASSERT_TRUE(runUntil([&] { return s->displayModeConfirmed(); }));
        ASSERT_TRUE(s->displayRetirement());
        EXPECT_TRUE(s->displayRetirement()->mediaAdmitted);
        EXPECT_EQ(ofType("start"), 1u);
        EXPECT_EQ(applied, (std::vector<DisplayModeChoice>{{2400, 1080, 60, "high"}}));
        EXPECT_NE(std::find(states.begin(), states.end(),
                            std::pair<std::string, bool>("2400 \u00d7 1080 \u00b7 60 Hz \u00b7 100%", true)),
                  states.end());
        // Text the desktop could not type is told, not lost in silence.
        EXPECT_TRUE(runUntil([&] {
            return states.back() == std::pair<std::string, bool>("Some characters typed on Android were not typed here: "
                                                                 "this desktop\u2019s keyboard layout lacks them.",
                                                                 true);
        }));
        ASSERT_TRUE(s->displayInventory());
        EXPECT_EQ(readFile(folder / "env"), *selection.json() + "|" +
                                                (folder / "evidence" / ("physical-display-" + s->id() + ".publication.json"))
                                                    .string() +
                                                "\n");
        EXPECT_EQ(hdrGuards, 1);
        EXPECT_TRUE(s->retainsDisplayAdmission());

        s->requestStop();
        ASSERT_TRUE(runUntil([&] { return exits > 0; }));
        EXPECT_EQ(s->displayRetirement()->phase, DisplayRetirementGate::Phase::released);
        EXPECT_FALSE(s->retainsDisplayAdmission());
        EXPECT_EQ(s->exitOutcome(), SessionEnd(SessionCause::stoppedOnMac));
        EXPECT_TRUE(displayErrors.empty());
        EXPECT_TRUE(std::filesystem::exists(folder / "evidence" / ("physical-display-" + s->id() + ".json")));
    }
    queue.drain();
    // No descriptor or thread of the session outlives it (the evidence's sample queue may take a
    // moment to wind down).
    EXPECT_TRUE(runUntil([&] { return threadsBackTo(threadsBefore); }));
    EXPECT_EQ(entries("/proc/self/fd"), fdsBefore);
}

// The model drives sessions through the launcher's adapter: the display selection reaches the
// helper, and the helper's display reports and its display error reach whatever the model
// installed on the adapter.
TEST_F(DeviceSessionRoutes, TheLaunchersSessionCarriesTheSelectionAndHandsOnTheDisplayReports) {
    const std::size_t threadsBefore = entries("/proc/self/task");
    ScopedEnvironment env;
    env.set("REPORT", displayReport("wifi", "confirmed").dump());
    helper("cat >/dev/null\nt=\"$CORVANE_DISPLAY_LIFECYCLE_TOKEN\"\n"
           "echo \"$PELLION_DISPLAY_SELECTION\" > '" + (folder / "env").string() + "'\n"
           "trap 'echo \"QVEXTEND lifecycle-stopped version=1 token=$t display=7 removed=1\"; exit 0' USR1\n"
           "echo \"QVEXTEND lifecycle-ready version=1 token=$t\"\necho 'QVEXTEND listening port=40000'\n"
           "echo \"QVEXTEND display-modes $REPORT\"\necho 'QVEXTEND authenticated route=wifi'\n"
           "echo 'QVEXTEND display-config {\"width\":2400,\"height\":1080,\"fps\":60,\"zoomPercent\":100,"
           "\"deviceId\":\"" + std::string(displayDevice) + "\"}'\n"
           "echo 'QVEXTEND display-mode-error The Mac is still changing this display. Wait a moment, then try again.'\n"
           "while :; do sleep 0.05; done");
    DisplayModeSelection selection{displayDevice, {2400, 1080, 60, "high"}};
    DeviceSessionLauncher launcher(platform(), queue);
    SessionChannel channel;
    channel.send = [this](const json& m) { sent.push_back(m); };
    channel.writerStopped = [] { return false; };
    auto session = launcher.make({BridgeMode::display, std::nullopt, std::string("Pixel"), selection}, channel);
    std::vector<DisplayModeInventory> inventories;
    std::vector<DisplayModeChoice> applied;
    bool exited = false;
    session->onDisplayModes = [&](const DisplayModeInventory& i) { inventories.push_back(i); };
    std::vector<std::string> errors;
    session->onDisplayApplied = [&](const DisplayModeChoice& c) { applied.push_back(c); };
    session->onDisplayError = [&](const std::string& sentence) { errors.push_back(sentence); };
    session->onExit = [&] { exited = true; };
    session->start();
    ASSERT_TRUE(runUntil([&] { return !applied.empty() && !errors.empty(); }));
    EXPECT_EQ(errors, (std::vector<std::string>{"The Mac is still changing this display. Wait a moment, then try again."}));
    ASSERT_EQ(inventories.size(), 1u);
    EXPECT_EQ(inventories.front().modes.size(), 2u);
    EXPECT_EQ(applied, (std::vector<DisplayModeChoice>{{2400, 1080, 60, "high"}}));
    EXPECT_EQ(readFile(folder / "env"), *selection.json() + "\n");
    session->requestStop(SessionCause::stoppedOnMac);
    ASSERT_TRUE(runUntil([&] { return exited; }));
    session.reset();
    queue.drain();
    // The display evidence's sample queue winds down with the session.
    EXPECT_TRUE(runUntil([&] { return threadsBackTo(threadsBefore); }));
}

// A phone on display protocol 2 to 4 offers its modes and the helper applies them without the
// confirmation exchange: the applied configuration stands for the confirmation, so the mode check's
// deadline does not end a session that works.
TEST_F(DeviceSessionRoutes, AnOlderDisplayProtocolsAppliedModesCountAsConfirmed) {
    const std::size_t threadsBefore = entries("/proc/self/task");
    for (const int version : {2, 4}) {
        ScopedEnvironment env;
        auto report = displayReport("wifi", "offered");
        report["version"] = version;
        env.set("REPORT", report.dump());
        helper("cat >/dev/null\nt=\"$CORVANE_DISPLAY_LIFECYCLE_TOKEN\"\n"
               "trap 'echo \"QVEXTEND lifecycle-stopped version=1 token=$t display=7 removed=1\"; exit 0' USR1\n"
               "echo \"QVEXTEND lifecycle-ready version=1 token=$t\"\necho 'QVEXTEND listening port=40000'\n"
               "echo \"QVEXTEND display-modes $REPORT\"\necho 'QVEXTEND authenticated route=wifi'\n"
               "echo 'QVEXTEND display-config {\"width\":2400,\"height\":1080,\"fps\":60,\"zoomPercent\":100,"
               "\"deviceId\":\"" + std::string(displayDevice) + "\"}'\n"
               "while :; do sleep 0.05; done");
        auto s = overWifi(BridgeMode::display);
        std::vector<DisplayModeChoice> applied;
        s->onDisplayApplied = [&](const DisplayModeChoice& c) { applied.push_back(c); };
        s->start();
        ASSERT_TRUE(runUntil([&] { return s->displayModeConfirmed(); })) << version;
        EXPECT_EQ(applied, (std::vector<DisplayModeChoice>{{2400, 1080, 60, "high"}})) << version;
        advance(31);
        EXPECT_FALSE(s->failure()) << version;
        EXPECT_TRUE(displayErrors.empty()) << version;
        s->requestStop();
        ASSERT_TRUE(runUntil([&] { return exits > 0; })) << version;
        EXPECT_EQ(s->exitOutcome(), SessionEnd(SessionCause::stoppedOnMac)) << version;
        exits = 0;
    }
    queue.drain();
    // The display evidence's sample queues wind down with their sessions.
    EXPECT_TRUE(runUntil([&] { return threadsBackTo(threadsBefore); }));
}

// An External Display session that goes while its helper still runs (the app quitting) lets the
// helper retire its display within the grace instead of killing it; one that will not go is killed
// once the grace is over.
TEST_F(DeviceSessionRoutes, AGoneDisplaySessionGivesItsHelperTheGraceToRetire) {
    const std::size_t threadsBefore = entries("/proc/self/task");
    const auto retired = folder / "retired";
    for (const bool retires : {true, false}) {
        std::filesystem::remove(retired);
        helper("cat >/dev/null\nt=\"$CORVANE_DISPLAY_LIFECYCLE_TOKEN\"\n" +
               std::string(retires ? "trap 'sleep 0.2; echo done > \"" + retired.string() + "\"; exit 0' TERM\n"
                                   : "trap '' TERM\n") +
               "echo \"QVEXTEND lifecycle-ready version=1 token=$t\"\necho 'QVEXTEND listening port=40000'\n"
               "while :; do sleep 0.05; done");
        auto s = overWifi(BridgeMode::display);
        s->start();
        const int pid = s->helperPid();
        ASSERT_TRUE(runUntil([&] { return ofType("start") > 0; })) << retires;
        s->onExit = nullptr;
        s.reset();
        EXPECT_FALSE(alive(pid)) << retires;
        EXPECT_EQ(std::filesystem::exists(retired), retires) << "the helper was killed before it retired";
    }
    // The post-exit samples of the gone sessions' evidence write into this test's folder: they
    // end before it goes.
    EXPECT_TRUE(runUntil([&] { return threadsBackTo(threadsBefore); }));
}

TEST_F(DeviceSessionRoutes, UnconfirmedDisplayHoldsTheSessionUntilTheDisplayIsGone) {
    const std::size_t threadsBefore = entries("/proc/self/task");
    ScopedEnvironment env;
    env.set("REPORT", displayReport("wifi", "confirmed").dump());
    helper("cat >/dev/null\nt=\"$CORVANE_DISPLAY_LIFECYCLE_TOKEN\"\ntrap '' USR1\ntrap 'exit 0' TERM\n"
           "echo \"QVEXTEND lifecycle-ready version=1 token=$t\"\necho 'QVEXTEND listening port=40000'\n"
           "echo \"QVEXTEND display-modes $REPORT\"\nwhile :; do sleep 0.05; done");
    auto s = overWifi(BridgeMode::display);
    s->start();
    int pid = s->helperPid();
    ASSERT_TRUE(runUntil([&] { return s->displayInventory().has_value(); }));
    // The selected mode never connects.
    advance(30);
    const std::string late = "The selected display mode did not connect in time. Review the settings and try again.";
    EXPECT_EQ(displayErrors, (std::vector<std::string>{late}));
    EXPECT_EQ(s->failure(), SessionEnd(SessionCause::displayFailed, late));
    EXPECT_EQ(s->displayRetirement()->phase, DisplayRetirementGate::Phase::waiting);
    // The helper ignores SIGUSR1: the removal is never acknowledged.
    advance(12);
    EXPECT_EQ(s->displayRetirement()->phase, DisplayRetirementGate::Phase::failed);
    EXPECT_TRUE(recorded("display-retirement", "removal-unconfirmed admission=held"));
    EXPECT_EQ(displayErrors.back(), "External Display is temporarily unavailable.");
    ASSERT_TRUE(runUntil([&] { return !alive(pid) && !s->hasLiveProcess(); }));
    queue.drain();
    displayOnline = true;
    advance(5);
    EXPECT_EQ(exits, 0);
    EXPECT_TRUE(s->retainsDisplayAdmission());
    displayOnline = false;
    advance(5);
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(recorded("display-retirement", "removal-observed-later admission=released"));
    EXPECT_FALSE(s->retainsDisplayAdmission());
    EXPECT_EQ(s->exitOutcome()->cause, SessionCause::displayFailed);
    s.reset();
    queue.drain();
    // The evidence's post-exit sample runs on a queue of its own; it winds down with the session.
    EXPECT_TRUE(runUntil([&] { return threadsBackTo(threadsBefore); }));
}

TEST_F(DeviceSessionRoutes, DisplayListeningThatTheGateDoesNotAdmit) {
    struct Case {
        const char* name;
        std::string lines;
        bool ends;
    };
    const std::vector<Case> cases = {
        {"not ready", "echo 'QVEXTEND listening port=40000'", true},
        {"ordinary path only", "echo \"QVEXTEND lifecycle-ready version=1 token=$t\"\n"
                               "echo 'log: QVEXTEND listening port=40000'",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        helper("cat >/dev/null\nt=\"$CORVANE_DISPLAY_LIFECYCLE_TOKEN\"\n" + c.lines + "\nexec sleep 30");
        auto s = overWifi(BridgeMode::display);
        s->start();
        ASSERT_TRUE(runUntil([&] { return s->ending() || s->displayRetirement()->ready; }));
        if (c.ends) {
            EXPECT_EQ(s->failure(), SessionEnd(SessionCause::displayUnavailable));
            EXPECT_EQ(s->displayRetirement()->phase, DisplayRetirementGate::Phase::failed);
        } else {
            // The ordinary line must start nothing, however long it is given.
            EXPECT_FALSE(queue.runUntil([&] { return s->ending() || s->sentStart(); }, 0.2));
            EXPECT_FALSE(s->ending());
            EXPECT_FALSE(s->sentStart());
        }
        EXPECT_EQ(ofType("start"), 0u);
        s->shutdown();
    }
}

// Display lines read straight from receive(), without a helper.
TEST_F(DeviceSessionRoutes, DisplayReportsAndConfigurations) {
    auto remote = overWifi(BridgeMode::remote);
    remote->receive("QVEXTEND display-config {\"width\":1920,\"height\":1080,\"zoomPercent\":100}");
    EXPECT_EQ(states.back(), (std::pair<std::string, bool>("1920 \u00d7 1080 \u00b7 100%", true)));
    for (const char* ignored : {"QVEXTEND display-config {\"width\":100,\"height\":1080,\"zoomPercent\":100}",
                                "QVEXTEND display-config {\"width\":1920,\"height\":1080,\"zoomPercent\":150}",
                                "QVEXTEND display-config {\"width\":1920.5,\"height\":1080,\"zoomPercent\":100}",
                                "QVEXTEND display-config {\"width\":1920,\"height\":1080,\"zoomPercent\":100,\"fps\":true}",
                                "QVEXTEND display-config [1]"}) {
        states.clear();
        remote->receive(ignored);
        EXPECT_TRUE(states.empty()) << ignored;
    }

    struct Case {
        const char* name;
        std::string line;
        std::optional<std::string> rejection;
    };
    const std::vector<Case> cases = {
        {"not JSON", "QVEXTEND display-modes {oops", "not-json"},
        {"cable report on Wi-Fi", "QVEXTEND display-modes " + displayReport("cable", "offered").dump(), "wrong-route"},
        {"other configuration", "QVEXTEND display-config {\"width\":1920,\"height\":1080,\"fps\":60,\"zoomPercent\":100,"
                                "\"deviceId\":\"" + std::string(displayDevice) + "\"}",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        records.clear();
        displayErrors.clear();
        auto s = overWifi(BridgeMode::display);
        if (!c.rejection) s->receive("QVEXTEND display-modes " + displayReport("wifi", "confirmed").dump());
        s->receive(c.line);
        ASSERT_TRUE(s->failure());
        EXPECT_EQ(s->failure()->cause, SessionCause::displayFailed);
        ASSERT_EQ(displayErrors.size(), 1u);
        EXPECT_EQ(*s->failure()->detail, displayErrors[0]);
        if (c.rejection) {
            auto code = DisplayModeInventory::Rejection::fromRaw(*c.rejection);
            ASSERT_TRUE(code) << *c.rejection;
            EXPECT_TRUE(recorded("session", "display-modes-rejected " + *c.rejection));
            EXPECT_EQ(displayErrors[0], DisplayModeInventory::Rejection(*code).message());
        } else {
            EXPECT_EQ(displayErrors[0], "The Mac applied a different display configuration.");
        }
    }

    auto errors = overWifi(BridgeMode::display);
    displayErrors.clear();
    errors->receive("QVEXTEND display-mode-error " + std::string(600, 'e'));
    ASSERT_EQ(displayErrors.size(), 1u);
    EXPECT_EQ(displayErrors[0], std::string(512, 'e'));

    // The phone leaving after the helper refused its request is the helper's refusal, not the phone
    // ending the mode: whether it says so on the control channel or just goes.
    const std::string refused = "The selected resolution and refresh rate are unavailable. Choose another mode; no substitute was applied.";
    for (const bool saysSo : {true, false}) {
        SCOPED_TRACE(saysSo ? "the phone ends the mode" : "the phone goes");
        auto s = overWifi(BridgeMode::display);
        s->receive("QVEXTEND display-mode-error " + refused);
        if (saysSo)
            s->peerEnded(SessionCause::peerEnded);
        else
            s->receive("QVEXTEND disconnected");
        ASSERT_TRUE(s->failure());
        EXPECT_EQ(*s->failure(), SessionEnd::refusal(SessionCause::displayFailed, refused));
    }
    // Without a refusal the phone's end stays the phone's.
    auto plain = overWifi(BridgeMode::display);
    plain->peerEnded(SessionCause::peerEnded);
    EXPECT_FALSE(plain->failure());
    EXPECT_EQ(plain->peerCause(), SessionCause::peerEnded);
}

// Duzu's helper refusing the phone's profile is this computer's refusal, with its reason.
TEST_F(DeviceSessionRoutes, DuzuRefusalIsTheHelpersNotThePhones) {
    const std::string shown = "Duzu stopped: this computer refused what Pixel sent (invalid Duzu profile).";
    for (const bool saysSo : {true, false}) {
        SCOPED_TRACE(saysSo ? "the phone ends the mode" : "the phone goes");
        auto s = overWifi(BridgeMode::flow);
        s->receive("QVFLOW refused invalid Duzu profile");
        EXPECT_FALSE(s->failure());
        if (saysSo)
            s->peerEnded(SessionCause::peerEnded);
        else
            s->receive("QVFLOW disconnected route=wifi");
        ASSERT_TRUE(s->failure());
        EXPECT_EQ(*s->failure(), SessionEnd::refusal(SessionCause::macHelperFailed, shown));
        EXPECT_FALSE(s->peerCause());
        EXPECT_EQ(states.back(), (std::pair<std::string, bool>(shown, false)));
    }
    auto plain = overWifi(BridgeMode::flow);
    plain->receive("QVFLOW disconnected route=wifi");
    EXPECT_FALSE(plain->failure());
    EXPECT_EQ(plain->peerCause(), SessionCause::peerEnded);
}

TEST(FirstUsePermission, AsksOncePerUserThenSendsToTheSettings) {
    MainQueue queue;
    auto defaults = std::make_shared<UserDefaults>("test", std::make_shared<MemoryDefaultsStore>());
    int captureRequests = 0, inputPrompts = 0, settingsOpened = 0;
    bool captureAllowed = false, inputTrusted = false;
    FirstUsePermission::Platform platform;
    platform.screenCaptureAllowed = [&] { return captureAllowed; };
    platform.requestScreenCapture = [&] {
        // The key is already written when the prompt shows.
        EXPECT_TRUE(defaults->boolValue(FirstUsePermission::screenRecordingAskedKey).value_or(false));
        ++captureRequests;
        return false;
    };
    platform.inputTrusted = [&] { return inputTrusted; };
    platform.promptInput = [&] {
        ++inputPrompts;
        return inputTrusted;
    };
    platform.openScreenCaptureSettings = [&] { ++settingsOpened; };
    FirstUsePermission permission(defaults, platform, queue);

    EXPECT_FALSE(permission.screenRecording());
    EXPECT_FALSE(permission.screenRecording());
    EXPECT_EQ(captureRequests, 1);
    EXPECT_EQ(settingsOpened, 0);  // opened after the call returned
    queue.drain();
    EXPECT_EQ(settingsOpened, 1);
    captureAllowed = true;
    EXPECT_TRUE(permission.screenRecording());
    queue.drain();
    EXPECT_EQ(settingsOpened, 1);

    EXPECT_FALSE(permission.optionalAccessibility());
    EXPECT_FALSE(permission.optionalAccessibility());
    EXPECT_EQ(inputPrompts, 1);
    EXPECT_FALSE(permission.accessibility());
    EXPECT_FALSE(permission.accessibility());
    EXPECT_EQ(inputPrompts, 3);  // the required check prompts every time
    inputTrusted = true;
    EXPECT_TRUE(permission.optionalAccessibility());
    EXPECT_TRUE(defaults->boolValue(FirstUsePermission::accessibilityAskedKey).value_or(false));
}

}  // namespace
}  // namespace tandril
