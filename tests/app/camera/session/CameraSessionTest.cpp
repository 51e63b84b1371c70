#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/camera/session/CameraSession.h"
#include "platform/dispatch/MainQueue.h"
#include "support/Wait.h"
#include "support/camera/CameraPhone.h"

namespace tandril {
namespace camera_session_test {

using Message = CameraControlMessage;
using State = CameraControlState;
using test::PhoneMedia;

std::size_t entries(const char* folder) {
    std::size_t count = 0;
    if (DIR* tasks = ::opendir(folder)) {
        while (const dirent* entry = ::readdir(tasks))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(tasks);
    }
    return count;
}

std::size_t threadCount() {
    std::size_t count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(tasks);
    }
    return count;
}

bool contains(const std::vector<std::string>& all, const std::string& one) {
    return std::find(all.begin(), all.end(), one) != all.end();
}

// One Wi-Fi camera run against the test phone, on a main queue of the test's own.
struct WifiRun {
    MainQueue main;
    CameraControlChannel channel{Uuid::random(), "phone-fingerprint"};
    std::shared_ptr<test::CountingOutput> output = std::make_shared<test::CountingOutput>();
    CameraOutputFactory factory = [this] { return output; };
    CameraSession::ClockFunction clock;
    std::vector<std::string> states;
    int finishes = 0;
    std::shared_ptr<CameraSession> session;
    std::unique_ptr<test::WifiCameraPhone> phone;

    explicit WifiRun(PhoneMedia media = PhoneMedia::stream) { usePhone(media); }
    void usePhone(PhoneMedia media) {
        phone = std::make_unique<test::WifiCameraPhone>(
            [this](const Message& message) {
                main.async([this, message] {
                    if (session) session->receive(message, channel);
                });
            },
            media);
    }
    CameraSession& make(CameraControlBinding binding = freshCameraBinding()) {
        session = CameraSession::create(binding, channel, [this](const Message& m) { phone->receive(m); }, factory,
                                        clock, &main);
        session->onState = [this](const std::string& text) { states.push_back(text); };
        session->onFinish = [this] { ++finishes; };
        return *session;
    }
    bool runUntilFinished(Seconds within = 20) {
        return main.runUntil([this] { return session->finished(); }, within);
    }
    std::vector<std::string> heard() const { return phone->heard(); }
};

TEST(CameraSession, APhoneStreamReachesTheOutputAndItsEndStopsTheRunWithoutACancel) {
    const std::size_t threadsBefore = threadCount();
    const std::size_t descriptorsBefore = entries("/proc/self/fd");
    WifiRun run;
    auto& session = run.make();
    session.start();
    ASSERT_TRUE(run.runUntilFinished());
    EXPECT_GE(run.output->frames(), 10) << "the decoder may hold back a picture or two";
    EXPECT_EQ(run.output->framesFromTheRaisedThread(), run.output->frames())
        << "the thread that reads and decodes the pictures asks to run ahead of the machine's other work";
    EXPECT_TRUE(run.output->closed());
    EXPECT_FALSE(session.failed());
    EXPECT_EQ(run.finishes, 1);
    const std::vector<std::string> expected{
        "Connecting to the camera on Android…",
        "Open Tandril on Android to start the camera. It starts on its own if “Start without asking” is on.",
        "Checking the installed camera extension…",
        "Authenticating the camera connection…", "Starting the camera on Android…",
        "Camera frames submitted. Choose Tandril Camera in your camera app.",
        "Camera is off. It turns on when a camera app picks Tandril Camera."};
    // An ending with no worker left shows its sentence and then, as the run finishes, the same again.
    std::vector<std::string> shown = run.states;
    shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
    EXPECT_EQ(shown, expected);
    const auto heard = run.heard();
    ASSERT_GE(heard.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(heard.begin(), heard.begin() + 5),
              (std::vector<std::string>{"camera-prepare", "camera-status connecting", "camera-start",
                                        "camera-status ready-to-start", "camera-status frames-submitted"}));
    EXPECT_EQ(heard.back(), "camera-status stopped");
    EXPECT_FALSE(std::any_of(heard.begin(), heard.end(), [](const std::string& h) { return h.starts_with("camera-cancel"); }));
    ASSERT_TRUE(session.closedPolicy());
    EXPECT_EQ(session.closedPolicy()->phase(), CameraControlPhase::closed);
    run.phone->join();
    EXPECT_TRUE(test::waitUntil([&] { return threadCount() <= threadsBefore; }, 10)) << "no worker thread is left";
    EXPECT_EQ(entries("/proc/self/fd"), descriptorsBefore) << "no listener or media socket is left";
}

TEST(CameraSession, WhileCapturingThePhoneCanBeAskedToSwitchCameras) {
    WifiRun run(PhoneMedia::streamNoEnd);
    auto& session = run.make();
    session.start();
    ASSERT_TRUE(run.main.runUntil([&] { return session.capturing(); }, 20));
    EXPECT_TRUE(session.switchCamera());
    EXPECT_EQ(run.heard().back(), "camera-switch");
    session.stop();
    EXPECT_FALSE(session.switchCamera());
    ASSERT_TRUE(run.runUntilFinished());
    EXPECT_EQ(run.heard().back(), "camera-status stopped") << "the authenticated run's last word";
}

TEST(CameraSession, MediaFailuresEndWithTheirCodeAndSentence) {
    struct Case {
        const char* name;
        PhoneMedia media;
        int stallAfter;
        std::uint8_t code;
        std::string sentence;
    };
    const std::vector<Case> cases{
        // A phone of another mode is one more stranger to the listener: the connection times out.
        {"a handshake of another mode", PhoneMedia::wrongMode, -1, 9, CameraSession::errorText(9)},
        {"an error packet", PhoneMedia::errorPacket, -1, 5, "Android camera capture or encoding failed."},
        {"a replayed packet", PhoneMedia::replayPacket, -1, 8, CameraSession::errorText(8)},
        {"an output that stops taking frames", PhoneMedia::streamNoEnd, 2, 7, CameraSession::outputStalledText},
        {"parameter sets the decoder cannot take", PhoneMedia::badParameterSets, -1, 6, CameraSession::errorText(6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WifiRun run(c.media);
        run.output = std::make_shared<test::CountingOutput>(c.stallAfter);
        auto& session = run.make();
        session.start();
        ASSERT_TRUE(run.runUntilFinished());
        EXPECT_TRUE(session.failed());
        EXPECT_EQ(session.terminalText(), c.sentence);
        EXPECT_EQ(run.states.back(), c.sentence);
        EXPECT_TRUE(contains(run.heard(), "camera-status error " + std::to_string(c.code)));
        EXPECT_TRUE(run.output->closed());
    }
}

TEST(CameraSession, WithoutAVirtualCameraNoListenerOpensAndTheFailureIsLogged) {
    std::vector<std::string> lines;
    CameraSinkLog::record() = [&lines](const std::string& line) { lines.push_back(line); };
    WifiRun run;
    run.factory = []() -> std::shared_ptr<CameraFrameOutput> {
        throw CameraDiscoveryError(CameraDiscoveryError::Case::unavailable);
    };
    auto& session = run.make();
    session.start();
    ASSERT_TRUE(run.runUntilFinished());
    CameraSinkLog::record() = nullptr;
    EXPECT_EQ(session.terminalText(), "Tandril Camera is not available. Enable Mac camera from Tandril first.");
    EXPECT_FALSE(contains(run.heard(), "camera-start"));
    EXPECT_TRUE(contains(run.heard(), "camera-status error 7"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("sink open failed: "));
}

TEST(CameraSession, APhoneThatNeverConnectsOrStallsTimesOut) {
    {
        SCOPED_TRACE("never connects: the overall deadline comes before the 10 s wait");
        WifiRun run(PhoneMedia::neverConnect);
        // Prepared nearly two minutes before now, so the overall deadline is a second away.
        run.clock = [] { return uptimeNow() - 119; };
        auto& session = run.make();
        session.start();
        ASSERT_TRUE(run.runUntilFinished());
        EXPECT_EQ(session.terminalText(), CameraSession::errorText(9));
        EXPECT_TRUE(contains(run.heard(), "camera-status error 9"));
    }
    {
        SCOPED_TRACE("parameter sets alone after the hello are no progress: 5 s");
        WifiRun run(PhoneMedia::noPictures);
        auto& session = run.make();
        session.start();
        ASSERT_TRUE(run.main.runUntil([&] { return contains(run.states, "Starting the camera on Android…"); }, 20));
        const Seconds since = uptimeNow();
        ASSERT_TRUE(run.runUntilFinished());
        EXPECT_GE(uptimeNow() - since, 4.5);
        EXPECT_EQ(session.terminalText(), CameraSession::errorText(9));
        // Meanwhile the authenticated run told the phone its state again about every 2 s.
        const auto heard = run.heard();
        EXPECT_GE(std::count(heard.begin(), heard.end(), "camera-status ready-to-start"), 2);
    }
}

TEST(CameraSession, AUserStopWhileTheWorkerWaitsEndsAtOnceWithTheStopSentence) {
    WifiRun run(PhoneMedia::neverConnect);
    auto& session = run.make();
    session.start();
    ASSERT_TRUE(run.main.runUntil([&] { return contains(run.heard(), "camera-start"); }, 20));
    const Seconds stoppedAt = uptimeNow();
    session.stop();
    ASSERT_TRUE(run.runUntilFinished(5));
    EXPECT_LT(uptimeNow() - stoppedAt, 1.0);
    EXPECT_FALSE(session.failed());
    EXPECT_EQ(session.terminalText(), "Camera is off. It turns on when a camera app picks Tandril Camera.");
    EXPECT_EQ(run.states, (std::vector<std::string>{"Connecting to the camera on Android…",
                                                    "Open Tandril on Android to start the camera. It starts on its "
                                                    "own if “Start without asking” is on.",
                                                    "Checking the installed camera extension…",
                                                    "Authenticating the camera connection…", "Stopping camera…",
                                                    session.terminalText()}));
    EXPECT_EQ(run.heard().back(), "camera-cancel 1");
    // A second ending changes nothing.
    session.fail(4);
    EXPECT_FALSE(session.failed());
    EXPECT_EQ(run.heard().back(), "camera-cancel 1");
}

TEST(CameraSession, ADroppedRunEndsItsWorkerAndItsLateEventsDoNothing) {
    const std::size_t threadsBefore = threadCount();
    WifiRun run(PhoneMedia::neverConnect);
    run.make().start();
    ASSERT_TRUE(run.main.runUntil([&] { return contains(run.heard(), "camera-start"); }, 20));
    run.session.reset();
    EXPECT_LE(threadCount(), threadsBefore);
    run.main.runFor(0.2);
    EXPECT_EQ(run.finishes, 0);
}

TEST(CameraSession, AnUnconfirmedCleanUpHoldsTheRun) {
    WifiRun run;
    run.output = std::make_shared<test::CountingOutput>(-1, true);
    auto& session = run.make();
    session.start();
    ASSERT_TRUE(run.main.runUntil([&] { return !session.workerActive() && session.stopping(); }, 20));
    run.main.runFor(0.3);
    EXPECT_FALSE(session.finished());
    EXPECT_EQ(run.finishes, 0);
    EXPECT_FALSE(session.closedPolicy());
    EXPECT_TRUE(session.cleanupUnconfirmed());
    EXPECT_EQ(run.states.back(), "Camera sink could not confirm a clean stop. Quit Tandril before trying again.");
    EXPECT_TRUE(contains(run.heard(), "camera-status error 7"));
}

// The control side alone, on a test clock with the tick driven by hand.
struct CameraSessionControl : ::testing::Test {
    ManualClock clock{1000};
    WifiRun run;
    CameraControlBinding binding = freshCameraBinding();

    void SetUp() override {
        run.phone->answerReady = false;
        run.clock = [this] { return clock.now(); };
    }
    CameraSession& started() {
        auto& session = run.make(binding);
        session.start(false);
        return session;
    }
    void deliver(const Message& message) { run.session->receive(message, run.channel); }
};

TEST_F(CameraSessionControl, StartsOnceAndIgnoresWhatIsNotItsOwn) {
    auto& session = run.make(binding);
    deliver(Message{Message::Ready{binding}});  // before start
    session.start(false);
    session.start(false);
    EXPECT_EQ(run.heard(), std::vector<std::string>{"camera-prepare"});
    const CameraControlBinding other = freshCameraBinding();
    deliver(Message{Message::Ready{other}});
    session.receive(Message{Message::Ready{binding}}, CameraControlChannel{Uuid::random(), "phone-fingerprint"});
    EXPECT_FALSE(session.workerActive());
    EXPECT_FALSE(session.switchCamera()) << "nothing to switch before the first frame";
    EXPECT_FALSE(session.stopping());
}

TEST_F(CameraSessionControl, ThePhonesReportsAreCheckedAndNotEchoed) {
    struct Case {
        const char* name;
        Message message;
        bool failed;
        std::string sentence;
        std::optional<std::string> echoed;
    };
    const std::vector<Case> cases{
        {"frames-submitted is the computer's own", Message{Message::Status{binding, State::framesSubmitted, 0}}, true,
         CameraSession::errorText(8), "camera-status error 8"},
        {"error with code 0", Message{Message::Status{binding, State::error, 0}}, true, CameraSession::errorText(8),
         "camera-status error 8"},
        {"error with code 11", Message{Message::Status{binding, State::error, 11}}, true, CameraSession::errorText(8),
         "camera-status error 8"},
        {"error with code 3", Message{Message::Status{binding, State::error, 3}}, true,
         "Another session already owns the camera.", std::nullopt},
        {"the phone cancels", Message{Message::Cancel{binding, 2}}, false,
         "Camera is off. It turns on when a camera app picks Tandril Camera.", std::nullopt},
        {"the phone stopped", Message{Message::Status{binding, State::stopped, 0}}, false,
         "Camera is off. It turns on when a camera app picks Tandril Camera.", std::nullopt},
        {"a camera-start from the phone", Message{Message::Start{binding, 4000, crypto::SecretBytes(Bytes(32, 1))}},
         true, CameraSession::errorText(8), "camera-status error 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run.usePhone(PhoneMedia::neverConnect);
        run.phone->answerReady = false;
        run.states.clear();
        auto& session = started();
        deliver(c.message);
        EXPECT_TRUE(session.finished());
        EXPECT_EQ(session.failed(), c.failed);
        EXPECT_EQ(run.states.back(), c.sentence);
        const auto heard = run.heard();
        if (c.echoed) {
            EXPECT_EQ(heard.back(), *c.echoed);
        } else {
            EXPECT_EQ(heard.back(), "camera-prepare") << "nothing is sent back";
        }
    }
}

TEST_F(CameraSessionControl, AwaitingConsentNamesThePhoneAndTheLeaseDeadlinesRunOnTheTestClock) {
    run.phone.reset(new test::WifiCameraPhone([](const Message&) {}, PhoneMedia::neverConnect));
    auto& session = run.make(binding);
    session.peerName = "Pixel";
    session.start(false);
    deliver(Message{Message::Status{binding, State::awaitingConsent, 0}});
    EXPECT_EQ(run.states.back(),
              "Open Tandril on Pixel to start the camera. It starts on its own if “Start without asking” is on.");
    clock.advance(119.9);
    session.tick();
    EXPECT_FALSE(session.stopping());
    clock.advance(0.2);
    session.tick();
    EXPECT_TRUE(session.finished());
    EXPECT_EQ(session.terminalText(), CameraSession::errorText(9));
    EXPECT_EQ(run.heard().back(), "camera-status error 9");
}

TEST_F(CameraSessionControl, AClockThatIsNotUsableFailsTheFirstTick) {
    for (const Seconds bad : {std::numeric_limits<Seconds>::quiet_NaN(), -1.0}) {
        run.usePhone(PhoneMedia::neverConnect);
        run.clock = [bad] { return bad; };
        auto& session = started();
        session.tick();
        EXPECT_TRUE(session.finished());
        EXPECT_EQ(session.terminalText(), CameraSession::errorText(8));
    }
}

TEST(CameraSessionText, EveryCodeHasItsSentence) {
    EXPECT_EQ(CameraSession::errorText(4), CameraSession::errorText(0));
    EXPECT_EQ(CameraSession::errorText(11), CameraSession::errorText(255));
    EXPECT_EQ(CameraSession::errorText(4), "Camera connection ended. Choose Try Again, or close and reopen the camera app.");
    for (int code = 1; code <= 10; ++code)
        if (code != 4) {
            EXPECT_NE(CameraSession::errorText(code), CameraSession::errorText(4)) << code;
        }
}

}  // namespace camera_session_test
}  // namespace tandril
