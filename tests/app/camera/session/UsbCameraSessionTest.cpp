#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <future>
#include <sstream>

#include "app/camera/session/UsbCameraSession.h"
#include "app/usb/CableTransportController.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/udev/UsbAttachMonitor.h"
#include "support/OtherUser.h"
#include "support/TempHome.h"
#include "support/Wait.h"
#include "support/camera/CameraPhone.h"

namespace tandril {
namespace {

using test::PhoneMedia;
using Gate = CameraUSBBootstrapGate;

const std::string offText = UsbCameraSession::offText;
const std::string timeoutText = "USB Camera preparation or peer progress timed out. Start a new request.";
const std::string endedText = "USB Camera connection ended. Start a new request and confirm on Android.";

CameraSocketFailure failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const CameraSocketError& error) {
        return error.failure();
    }
    ADD_FAILURE() << "no failure";
    return CameraSocketFailure::transport;
}

TEST(CameraUSBBootstrapGate, CollectsTheToolsMilestonesInOrderAndJudgesTheirDeadlines) {
    {
        SCOPED_TRACE("consent, then ready: both are known");
        Gate gate(100);
        EXPECT_FALSE(gate.snapshot(100));
        gate.record("QVUSB camera-ready", 101);  // before the consent line: changes nothing
        gate.record("QVUSB camera-awaiting-consent", 102);
        gate.record("QVUSB camera-awaiting-consent", 103);  // a repeat keeps the first
        EXPECT_FALSE(gate.snapshot(103));
        gate.record("QVUSB camera-ready ", 104);  // the whole line is compared
        gate.record("QVUSB camera-ready", 101.5);  // earlier than the consent line
        EXPECT_FALSE(gate.snapshot(104));
        gate.record("QVUSB camera-ready", 105);
        EXPECT_EQ(gate.snapshot(106), std::make_pair(Seconds(102), Seconds(105)));
        EXPECT_EQ(failureOf([&] { (void)gate.snapshot(115); }), CameraSocketFailure::timeout) << "10 s after ready";
    }
    {
        SCOPED_TRACE("times that cannot be used");
        Gate gate(100);
        gate.record("QVUSB camera-awaiting-consent", 99);
        gate.record("QVUSB camera-awaiting-consent", std::numeric_limits<double>::infinity());
        EXPECT_FALSE(gate.snapshot(100));
        EXPECT_EQ(failureOf([&] { (void)gate.snapshot(99); }), CameraSocketFailure::timeout);
        EXPECT_EQ(failureOf([&] { (void)gate.snapshot(std::nan("")); }), CameraSocketFailure::timeout);
    }
    struct Deadline {
        const char* name;
        std::optional<Seconds> consent, ready;
        Seconds lastGood;
        Seconds firstLate;
    };
    const std::vector<Deadline> deadlines{
        {"the tool's run: 250 s", std::nullopt, std::nullopt, 349.9, 350},
        {"the phone's consent: 120 s", 200.0, std::nullopt, 319.9, 320},
        {"the phone's connection: 10 s after ready", 110.0, 200.0, 209.9, 210},
    };
    for (const auto& d : deadlines) {
        SCOPED_TRACE(d.name);
        Gate gate(100);
        if (d.consent) gate.record("QVUSB camera-awaiting-consent", *d.consent);
        if (d.ready) gate.record("QVUSB camera-ready", *d.ready);
        EXPECT_NO_THROW((void)gate.snapshot(d.lastGood));
        EXPECT_EQ(failureOf([&] { (void)gate.snapshot(d.firstLate); }), CameraSocketFailure::timeout);
    }
    Gate cancelled(100);
    cancelled.cancel();
    cancelled.record("QVUSB camera-awaiting-consent", 101);
    EXPECT_EQ(failureOf([&] { (void)cancelled.snapshot(101); }), CameraSocketFailure::transport);
}

struct UsbCameraRun : ::testing::Test {
    MainQueue main;
    std::shared_ptr<test::CountingOutput> output = std::make_shared<test::CountingOutput>();
    CameraOutputFactory factory = [this] { return output; };
    std::vector<std::string> states;
    int finishes = 0;
    std::shared_ptr<UsbCameraSession> session;

    UsbCameraSession& make(UsbCameraSession::Carrier carrier, CameraControlBinding binding = freshCameraBinding(),
                           std::function<Seconds()> clock = {}) {
        UsbCameraSession::Environment environment;
        environment.main = &main;
        environment.clock = std::move(clock);
        session = UsbCameraSession::create(binding, std::move(carrier), factory, environment);
        session->onState = [this](const std::string& text) { states.push_back(text); };
        session->onFinish = [this] { ++finishes; };
        return *session;
    }
    bool runUntilFinished(Seconds within = 30) {
        return main.runUntil([this] { return session->isFinished(); }, within);
    }
    bool shown(const std::string& text) const { return std::find(states.begin(), states.end(), text) != states.end(); }
};

// A cable link's camera lane, with the token the tool would present.
struct LaneSide {
    std::shared_ptr<UsbCameraLane> lane = std::make_shared<UsbCameraLane>();
    USBMuxControlRoute route = *USBMuxControlRoute::make(40000, Bytes(32, 0x33));
    LaneSide() { EXPECT_TRUE(lane->route(route)); }
    Bytes token() const { return Bytes(route.cameraToken.view().begin(), route.cameraToken.view().end()); }
};

TEST_F(UsbCameraRun, OnALaneThePhoneGetsTheBootstrapAndItsFramesReachTheOutput) {
    LaneSide side;
    test::LaneCameraPhone phone(side.lane->port(), side.token());
    phone.begin();
    const auto binding = freshCameraBinding();
    auto& session = make(UsbCameraSession::Lane{side.lane}, binding);
    EXPECT_TRUE(session.ridesLane());
    session.start();
    ASSERT_TRUE(runUntilFinished());
    EXPECT_GE(output->frames(), 10);
    EXPECT_EQ(output->framesFromTheRaisedThread(), output->frames())
        << "the thread that reads and decodes the pictures asks to run ahead of the machine's other work";
    EXPECT_TRUE(output->closed());
    EXPECT_EQ(finishes, 1);
    ASSERT_TRUE(phone.bootstrap());
    EXPECT_EQ(phone.bootstrap()->binding, binding);
    EXPECT_EQ(phone.bootstrap()->secret.size(), 32u);
    const std::vector<std::string> expected{
        "Checking the installed camera extension before requesting Android access…",
        "Choose a camera and allow camera access on Android. Capture stays off until Start camera.",
        "Starting the camera on Android…",
        "USB camera frames submitted. Choose Tandril Camera in your camera app.",
        offText,
    };
    std::vector<std::string> seen = states;
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(session.canSwitch());
    EXPECT_FALSE(session.cleanupFailed());
}

TEST_F(UsbCameraRun, WhileCapturingThePhoneCanBeAskedToSwitchCameras) {
    ManualClock clock(500);
    LaneSide side;
    test::LaneCameraPhone phone(side.lane->port(), side.token(), PhoneMedia::streamNoEnd);
    phone.begin();
    auto& session = make(UsbCameraSession::Lane{side.lane}, freshCameraBinding(), [&clock] { return clock.now(); });
    EXPECT_FALSE(session.switchCamera());
    EXPECT_EQ(session.cameraRevision(), 1);
    session.start();
    ASSERT_TRUE(main.runUntil([&] { return session.canSwitch(); }, 30));
    // The output's preparation is over: a run capturing for long is never timed out as preparing.
    clock.advance(60);
    main.runFor(0.5);
    ASSERT_TRUE(session.canSwitch()) << ::testing::PrintToString(states);
    EXPECT_TRUE(session.switchCamera());
    EXPECT_EQ(session.cameraRevision(), CameraUSBProtocol::cameraRevision);
    session.stop();
    EXPECT_FALSE(session.switchCamera());
    ASSERT_TRUE(runUntilFinished());
    EXPECT_EQ(states.back(), offText);
}

TEST_F(UsbCameraRun, LaneFailuresEndWithTheirSentence) {
    struct Case {
        const char* name;
        PhoneMedia media;
        Bytes readyMarker;
        std::string sentence;
    };
    const Bytes ready{'Q', 'V', 'C', 'R', 'E', 'A', 'D', 'Y'};
    const std::vector<Case> cases{
        {"a wrong ready marker", PhoneMedia::stream, {'Q', 'V', 'C', 'R', 'E', 'A', 'D', 'X'}, endedText},
        {"a handshake of another mode", PhoneMedia::wrongMode, ready, endedText},
        {"an error packet", PhoneMedia::errorPacket, ready, "Android camera capture ended with an error."},
        {"a replayed packet", PhoneMedia::replayPacket, ready, endedText},
        {"the phone's camera taken by another session", PhoneMedia::statusError, ready,
         "Another Android session owns the camera."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        states.clear();
        LaneSide side;
        test::LaneCameraPhone phone(side.lane->port(), side.token(), c.media);
        phone.readyMarker = c.readyMarker;
        phone.begin();
        auto& session = make(UsbCameraSession::Lane{side.lane});
        session.start();
        ASSERT_TRUE(runUntilFinished());
        EXPECT_EQ(session.terminalText(), c.sentence);
        EXPECT_EQ(states.back(), c.sentence);
        EXPECT_TRUE(output->closed());
    }
}

TEST_F(UsbCameraRun, ALaneWithoutAPhoneIsNotReadyAfterFiveSeconds) {
    LaneSide side;
    auto& session = make(UsbCameraSession::Lane{side.lane});
    const Seconds began = uptimeNow();
    session.start();
    ASSERT_TRUE(runUntilFinished());
    EXPECT_GE(uptimeNow() - began, 4.5);
    EXPECT_EQ(session.terminalText(),
              "The camera lane on this cable isn’t ready. Stop the mode and start the camera again.");
}

TEST_F(UsbCameraRun, AnOutputThatNeverOpensIsStoppedAfterTenSecondsOnTheTestClock) {
    ManualClock clock(500);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    factory = [released]() -> std::shared_ptr<CameraFrameOutput> {
        released.wait();
        throw CameraDiscoveryError(CameraDiscoveryError::Case::unavailable);
    };
    LaneSide side;
    auto& session = make(UsbCameraSession::Lane{side.lane}, freshCameraBinding(), [&clock] { return clock.now(); });
    session.start();
    main.runFor(0.3);
    clock.advance(9.9);
    main.runFor(0.3);
    EXPECT_TRUE(session.canStop()) << "9.9 s is still in time";
    clock.advance(0.2);
    ASSERT_TRUE(main.runUntil([&] { return !session.canStop(); }, 5));
    EXPECT_EQ(states.back(), "Stopping USB Camera…");
    EXPECT_FALSE(session.isFinished()) << "the worker still holds the output's opening";
    release.set_value();
    ASSERT_TRUE(runUntilFinished());
    EXPECT_EQ(states.back(), "Camera output preparation timed out. Waiting for owned resources to stop.");
}

TEST_F(UsbCameraRun, AStopWhileThePhoneDecidesEndsTheRunAndAnUnconfirmedCleanUpHoldsIt) {
    {
        SCOPED_TRACE("a user stop while the phone has not answered");
        LaneSide side;
        test::LaneCameraPhone phone(side.lane->port(), side.token());
        phone.answer = false;
        phone.begin();
        auto& session = make(UsbCameraSession::Lane{side.lane});
        session.start();
        ASSERT_TRUE(main.runUntil([&] { return phone.bootstrap().has_value(); }, 10));
        session.stop("Camera stopped by the test.");
        EXPECT_EQ(states.back(), "Stopping USB Camera…");
        ASSERT_TRUE(runUntilFinished(5));
        EXPECT_EQ(states.back(), "Camera stopped by the test.");
        session.stop("A second stop.");
        EXPECT_EQ(session.terminalText(), "Camera stopped by the test.");
    }
    {
        SCOPED_TRACE("the output does not confirm its close");
        states.clear();
        finishes = 0;
        output = std::make_shared<test::CountingOutput>(-1, true);
        LaneSide side;
        test::LaneCameraPhone phone(side.lane->port(), side.token());
        phone.begin();
        auto& session = make(UsbCameraSession::Lane{side.lane});
        session.start();
        ASSERT_TRUE(main.runUntil([&] { return session.cleanupFailed(); }, 30));
        main.runFor(0.3);
        EXPECT_FALSE(session.isFinished());
        EXPECT_EQ(finishes, 0);
        EXPECT_EQ(states.back(), "Camera cleanup could not be confirmed. Quit Tandril before starting another camera.");
    }
}

// The own cable run: a script stands in for the cable tool, reporting the phone's consent and
// readiness; the test then connects as the phone would through the tool, with the bootstrap the
// tool received on its standard input.
struct UsbCameraOwnRun : UsbCameraRun {
    test::TempHome home{"camera-cable-home"};
    test::TempFolder folder{"camera-cable-tool"};
    udev::MemoryUsbAttachSource usb;
    const std::string id = "0123456789abcdef0123456789abcdef";
    // The phone is made once the tool has its bootstrap, inside the 10 s the session waits for its
    // connection; its pictures are encoded before the session starts.
    UsbCameraOwnRun() { test::LaneCameraPhone::prepare(); }

    std::string tool(const std::string& lines, const std::string& then = "exec sleep 30") {
        std::ofstream(folder / "report.json")
            << R"({"version":2,"candidateCount":1,"devices":[{"id":")" << id << R"(","accessory":true}]})";
        std::ofstream(folder / "lines") << lines;
        const auto path = folder / "tool";
        std::ofstream(path) << "#!/bin/sh\nD='" << folder.path().string() << R"SH('
case "$1" in
detect) cat "$D/report.json"; exit 0;;
stream)
  printf '%s\n' "$@" > "$D/args"
  od -An -v -tx1 | tr -d ' \n' > "$D/stdin.tmp" && mv "$D/stdin.tmp" "$D/stdin"
  cat "$D/lines" >&2
  )SH" << then << R"SH(;;
esac
exit 2
)SH";
        ::chmod(path.c_str(), 0755);
        return path.string();
    }
    std::shared_ptr<CableTransportController> transport(const std::string& lines,
                                                        const std::string& then = "exec sleep 30") {
        CableTransportController::Environment environment;
        environment.main = &main;
        environment.monitors = usb.factory();
        return CableTransportController::create(tool(lines, then), id, environment);
    }
    std::string readFile(const std::string& name) {
        std::ifstream in(folder / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The port after "--port" and the bootstrap the tool was given.
    std::optional<std::pair<std::uint16_t, CameraUSBBootstrap>> handedToTool() {
        std::istringstream args(readFile("args"));
        std::string word;
        std::optional<std::uint16_t> port;
        while (std::getline(args, word))
            if (word == "--port" && std::getline(args, word)) port = static_cast<std::uint16_t>(std::stoi(word));
        const std::string hex = readFile("stdin");
        if (!port || hex.size() < 72) return std::nullopt;
        Bytes bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
        return std::make_pair(*port, CameraUSBProtocol::decodeBootstrap(bytes));
    }
};

TEST_F(UsbCameraOwnRun, TheToolsConsentAndReadyLinesLetThePhoneConnectAndStream) {
    auto cable = transport("QVUSB ready\nQVUSB camera-awaiting-consent\nQVUSB camera-ready\n");
    const auto binding = freshCameraBinding();
    auto& session = make(UsbCameraSession::Cable{cable}, binding);
    EXPECT_FALSE(session.ridesLane());
    session.start();
    std::optional<std::pair<std::uint16_t, CameraUSBBootstrap>> handed;
    ASSERT_TRUE(main.runUntil([&] { return (handed = handedToTool()).has_value(); }, 20));
    EXPECT_EQ(handed->second.binding, binding);
    test::LaneCameraPhone phone(handed->first, handed->second);
    phone.begin();
    ASSERT_TRUE(runUntilFinished());
    EXPECT_GE(output->frames(), 10);
    EXPECT_TRUE(shown("Allow USB access, choose a camera and allow camera access on Android. Capture stays off until "
                      "Start camera."));
    EXPECT_TRUE(shown("USB camera frames submitted. Choose Tandril Camera in your camera app."));
    EXPECT_EQ(states.back(), offText);
    EXPECT_FALSE(session.helperLive()) << "finished only once the tool is gone";
    EXPECT_FALSE(cable->onCameraMilestone);
    EXPECT_FALSE(cable->onFailure);
}

// Every user of the computer can reach the session's loopback port: another user who connects first
// and holds the connection silent is closed at once, and the tool's connection is the one served.
TEST_F(UsbCameraOwnRun, AnotherUserOfTheComputerConnectingFirstNeverTakesThePhonesPlace) {
    auto cable = transport("QVUSB ready\nQVUSB camera-awaiting-consent\nQVUSB camera-ready\n");
    auto& session = make(UsbCameraSession::Cable{cable}, freshCameraBinding());
    session.start();
    std::optional<std::pair<std::uint16_t, CameraUSBBootstrap>> handed;
    ASSERT_TRUE(main.runUntil([&] { return (handed = handedToTool()).has_value(); }, 20));
    test::OtherUser stranger(handed->first, {.reconnect = true});
    ASSERT_TRUE(main.runUntil([&] { return stranger.closed() >= 3; }, 5))
        << "each of the stranger's connections is closed at once";
    test::LaneCameraPhone phone(handed->first, handed->second);
    phone.begin();
    ASSERT_TRUE(runUntilFinished());
    EXPECT_GE(output->frames(), 10);
    EXPECT_TRUE(shown("USB camera frames submitted. Choose Tandril Camera in your camera app."));
}

TEST_F(UsbCameraOwnRun, LinesOutOfOrderNeverOpenTheWayAndAStopEndsTheToolToo) {
    // The ready line before the consent line counts for nothing: the run keeps waiting.
    auto cable = transport("QVUSB ready\nQVUSB camera-ready\nQVUSB camera-awaiting-consent\n");
    auto& session = make(UsbCameraSession::Cable{cable});
    session.start();
    std::optional<std::pair<std::uint16_t, CameraUSBBootstrap>> handed;
    ASSERT_TRUE(main.runUntil([&] { return (handed = handedToTool()).has_value(); }, 20));
    test::LaneCameraPhone phone(handed->first, handed->second);
    phone.begin();
    main.runFor(1.0);
    EXPECT_EQ(output->frames(), 0);
    EXPECT_FALSE(shown("Starting the camera on Android…"));
    ASSERT_TRUE(session.helperLive());
    session.stop();
    EXPECT_EQ(states.back(), "Stopping USB Camera…");
    ASSERT_TRUE(runUntilFinished(15));
    EXPECT_FALSE(session.helperLive());
    EXPECT_EQ(states.back(), offText);
}

TEST_F(UsbCameraOwnRun, AToolThatCannotRunOrEndsEarlyStopsTheRunWithTheCableSentence) {
    {
        SCOPED_TRACE("no usable tool: the bootstrap cannot be armed");
        CableTransportController::Environment environment;
        environment.main = &main;
        environment.monitors = usb.factory();
        auto cable = CableTransportController::create((folder / "missing-tool").string(), id, environment);
        auto& session = make(UsbCameraSession::Cable{cable});
        session.start();
        ASSERT_TRUE(runUntilFinished(15));
        EXPECT_EQ(states.back(), "USB Camera helper is unavailable. Rebuild both devices and try again.");
    }
    {
        SCOPED_TRACE("the tool reports the phone's end and exits");
        states.clear();
        auto cable = transport("QVUSB ready\nQVUSB camera-awaiting-consent\nQVUSB error android-ended\n", "exit 1");
        auto& session = make(UsbCameraSession::Cable{cable});
        session.start();
        ASSERT_TRUE(runUntilFinished(15));
        EXPECT_EQ(states.back(), "USB Camera connection ended. Check the cable and start a new request.");
        EXPECT_FALSE(session.helperLive());
    }
}

TEST(UsbCameraSessionText, PhoneErrorCodesHaveTheirSentences) {
    const std::string ended = "Android ended this USB Camera session. Start a new request and confirm on Android.";
    const struct {
        std::uint8_t code;
        std::string sentence;
    } cases[] = {
        {1, "Android camera permission or visible consent ended. Start a new USB Camera request."},
        {2, "The selected Android camera does not support this Camera profile."},
        {3, "Another Android session owns the camera."},
        {5, "Android camera capture or encoding failed."},
        {8, "Android rejected the USB Camera protocol. Update both devices and start a new request."},
        {9, "Android camera preparation or peer progress timed out."},
        // Codes with no sentence of their own, the neighbours of those with one among them.
        {0, ended}, {4, ended}, {6, ended}, {7, ended}, {10, ended}, {200, ended},
    };
    for (const auto& c : cases) EXPECT_EQ(UsbCameraSession::peerErrorText(c.code), c.sentence) << int(c.code);
}

}  // namespace
}  // namespace tandril
