#include <gtest/gtest.h>

#include <thread>

#include "CableToolFixture.h"
#include "app/files/FileWire.h"
#include "app/usb/CableTransportController.h"
#include "support/Interrupts.h"
#include "support/Wait.h"

namespace tandril {
namespace cable_stream_run_test {

using Progress = CableTransportController::StartProgress;
const std::string id = "0123456789abcdef0123456789abcdef";

std::string hex(std::uint8_t byte, int count) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < count; ++i) out += {digits[byte >> 4], digits[byte & 15]};
    return out;
}

class CableStreamRun : public test::CableToolFixture {
protected:
    void SetUp() override {
        write("report.json", R"({"version":2,"candidateCount":1,"devices":[)" + test::deviceJSON(id, true) + "]}");
        tool = script("tool", R"SH(
case "$1" in
detect) cat "$D/report.json"; exit 0;;
stream)
  printf '%s\n' "$@" > "$D/args"
  od -An -v -tx1 | tr -d ' \n' > "$D/stdin"
  # Its last lines written by what it left behind, once it has exited itself.
  if [ "$(cat "$D/behave" 2>/dev/null)" = late ]; then
    (sleep 0.2; cat "$D/lines" >&2; touch "$D/written") &
    exit 1
  fi
  cat "$D/lines" >&2 2>/dev/null
  case "$(cat "$D/behave" 2>/dev/null)" in
  hang) exec sleep 30;;
  printed) touch "$D/printed"; exec sleep 30;;
  await) while [ ! -e "$D/go" ]; do sleep 0.05; done; cat "$D/after" >&2;;
  ignore) trap '' TERM; while :; do sleep 0.05; done;;
  kill) kill -9 $$;;
  esac
  exit "$(cat "$D/exit" 2>/dev/null || echo 1)";;
esac
exit 2
)SH");
    }

    std::shared_ptr<CableTransportController> make(std::optional<std::string> target = id, double watchdog = 10) {
        CableTransportController::Environment environment;
        environment.main = &main;
        environment.monitors = usb.factory();
        environment.watchdogTimeout = watchdog;
        auto controller = CableTransportController::create(tool, std::move(target), environment);
        controller->onChange = [this](const std::string& text) { statuses.push_back(text); };
        controller->onProgress = [this](Progress progress) { progress_.push_back(progress); };
        controller->onFailure = [this, weak = std::weak_ptr<CableTransportController>(controller)](const std::string& text) {
            failures.push_back(text);
            if (auto c = weak.lock()) causes.push_back(c->failureCause());
        };
        return controller;
    }
    bool ended() { return waitFor([&] { return !failures.empty(); }); }
    bool seen(const std::string& status) { return std::find(statuses.begin(), statuses.end(), status) != statuses.end(); }
    std::vector<std::string> args() {
        std::vector<std::string> out;
        std::string text = read("args"), line;
        for (char c : text) {
            if (c == '\n') out.push_back(std::exchange(line, {}));
            else line += c;
        }
        return out;
    }

    std::string tool;
    std::vector<std::string> statuses, failures;
    std::vector<SessionCause> causes;
    std::vector<Progress> progress_;
};

TEST_F(CableStreamRun, MirrorRunCarriesSecretAndRouteAndReportsItsEnd) {
    write("lines", "QVUSB alive\nQVUSB ready\nQVUSB connected mode=1\nQVUSB error android-ended\n");
    auto route = *USBMuxControlRoute::make(5000, Bytes(32, 0x22));
    ASSERT_TRUE(route.addSound(5002, Bytes(32, 0x33)));
    auto controller = make();
    controller->arm(1, 4444, MacTransportPreference::cable, Bytes(32, 0x11), std::move(route));
    controller->listenerReady();
    ASSERT_TRUE(ended());
    EXPECT_EQ(args(), (std::vector<std::string>{"stream", "--mode", "1", "--port", "4444", "--device-id", id,
                                                "--pair-mirror-stdin", "--sound-port", "5002", "--control-port",
                                                "5000", "--mux-v3"}));
    EXPECT_EQ(read("stdin"), hex(0x11, 32) + hex(0x22, 32) + hex(0x33, 32));
    EXPECT_EQ(progress_, (std::vector<Progress>{{Progress::Kind::awaitingAccessory},
                                                 {Progress::Kind::accessoryReady, true},
                                                 {Progress::Kind::tunnelUp}}));
    EXPECT_TRUE(seen("Cable ready. Unlock Android and tap Start now when it asks to share (within 2 minutes)."));
    EXPECT_TRUE(seen("Cable tunnel ready; waiting for encrypted authentication."));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "Android ended this cable session. Start the mode again when you're ready.");
    EXPECT_EQ(causes[0].value(), SessionCause::peerEnded);
    EXPECT_FALSE(controller->tunnelConnected());
    EXPECT_FALSE(controller->bridgeRunning());
}

TEST_F(CableStreamRun, RunWithoutSecretHasNoPairFlagAndNullInput) {
    write("lines", "QVUSB ready\nQVUSB connected mode=3\n");
    auto controller = make();
    controller->arm(2, 4444, MacTransportPreference::automatic);
    controller->listenerReady();
    ASSERT_TRUE(ended());
    EXPECT_EQ(args(), (std::vector<std::string>{"stream", "--mode", "2", "--port", "4444", "--device-id", id}));
    EXPECT_EQ(read("stdin"), "");
    EXPECT_TRUE(seen("Cable ready. Enter the pairing code on Android; not connected yet."));
    // The connected line named another mode: no tunnel.
    EXPECT_FALSE(seen("Cable tunnel ready; waiting for encrypted authentication."));
}

// The tool's exit is told on its own thread and its lines on the reader's: lines read after the exit
// was told, with the app busy meanwhile, are still taken before the run's end.
TEST_F(CableStreamRun, LinesReadAfterTheToolExitedAreTakenBeforeItsEnd) {
    write("lines", "QVUSB ready\n");
    write("behave", "late");
    const auto threads = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{});
    };
    // A thread started and ended first, so that a runtime's own thread, started with the first of
    // the process's threads, is counted here too.
    std::thread([] {}).join();
    const auto before = threads();
    auto controller = make();
    controller->arm(2, 4444, MacTransportPreference::automatic);
    controller->listenerReady();
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(folder / "args"); }));
    // From the tool's start, the main queue is not run until the exit's watcher and the reader
    // have both ended.
    ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(folder / "written"); }));
    ASSERT_TRUE(test::waitUntil([&] { return threads() <= before; }));
    ASSERT_TRUE(ended());
    EXPECT_TRUE(seen("Cable ready. Enter the pairing code on Android; not connected yet."));
    EXPECT_EQ(progress_.size(), 2u);
}

// A signal the app handles (a real-time thread's overrun, a request to quit) can interrupt the
// reader's wait for the tool's output: it waits again, and the lines after it still arrive.
TEST_F(CableStreamRun, ASignalThatInterruptsTheWaitLosesNoLine) {
    write("lines", "QVUSB ready\n");
    write("after", "QVUSB connected mode=1\nQVUSB error android-ended\n");
    write("behave", "await");
    const test::HandledSignal handled;
    auto controller = make();
    controller->arm(1, 4444, MacTransportPreference::cable, Bytes(32, 0x11), *USBMuxControlRoute::make(5000, Bytes(32, 0x22)));
    controller->listenerReady();
    ASSERT_TRUE(waitFor([&] { return seen("Cable ready. Unlock Android and tap Start now when it asks to share (within 2 minutes)."); }));
    // Every thread of the process, the reader among them, is interrupted a few times while it waits.
    test::interruptEveryThread();
    write("go", "");
    ASSERT_TRUE(ended());
    EXPECT_TRUE(seen("Cable tunnel ready; waiting for encrypted authentication."));
    EXPECT_EQ(failures[0], "Android ended this cable session. Start the mode again when you're ready.");
}

TEST_F(CableStreamRun, ArmingRefusalsAndIncompleteSetups) {
    auto controller = make();
    auto route = [] { return *USBMuxControlRoute::make(5000, Bytes(32, 1)); };
    const std::string incomplete = "Secure USB Files setup is incomplete. Restart this mode.";
    controller->arm(3, 4444, MacTransportPreference::cable, Bytes(32, 1), route());  // flow needs a sound lane
    controller->arm(1, 4444, MacTransportPreference::wifi, Bytes(32, 1), route());
    controller->arm(1, 4444, MacTransportPreference::cable, Bytes(31, 1), route());
    make(std::nullopt)->arm(2, 4444, MacTransportPreference::cable, Bytes(32, 1), route());
    EXPECT_EQ(failures, std::vector<std::string>(4, incomplete));
    EXPECT_EQ(controller->status(), "Cable bridge stopped.");
    EXPECT_EQ(usb.opened(), 0u);

    controller->arm(1, 4444, MacTransportPreference::wifi);
    EXPECT_EQ(controller->status(), "Wi-Fi selected. Cable bridge is off.");
    EXPECT_EQ(usb.opened(), 0u);

    failures.clear();
    controller->arm(3, 4444, MacTransportPreference::cable);  // Duzu without its secret
    controller->listenerReady();
    ASSERT_TRUE(waitFor([&] { return !failures.empty(); }));
    EXPECT_EQ(failures, std::vector<std::string>{"Cable setup is incomplete."});
    main.runFor(0.2);
    EXPECT_EQ(read("args"), "");
}

TEST_F(CableStreamRun, FilesBootstrapIsLengthPrefixed) {
    auto controller = make();
    EXPECT_THROW(controller->armFiles(4444, Bytes(32, 1), Bytes{}), FileTransferFailure);
    EXPECT_THROW(controller->armFiles(4444, Bytes(32, 1), Bytes(4097, '{')), FileTransferFailure);
    EXPECT_THROW(controller->armFiles(4444, Bytes(16, 1), Bytes(2, '{')), FileTransferFailure);
    controller->armFiles(4444, Bytes(32, 0xAA), Bytes(4096, 0xBB));
    controller->listenerReady();
    ASSERT_TRUE(ended());
    EXPECT_EQ(read("stdin"), hex(0xAA, 32) + "00001000" + hex(0xBB, 4096));
    EXPECT_EQ(args().back(), "--pair-files-stdin");
    EXPECT_THROW(controller->armCamera(1023, Bytes(40, 1)), CameraTransportFailure);
}

TEST_F(CableStreamRun, EveryEndingGivesItsTextAndCause) {
    struct Case {
        const char* name;
        std::string lines;
        std::string behave;
        std::string text;
        SessionCause cause;
    };
    const std::string plainEnd = "Cable bridge ended. Check Android USB access, then stop and restart the mode.";
    const std::string busy =
        "Another Mac app has the Android USB connection. Close its Android USB or debugging connection, then restart "
        "Tandril. File transfer mode is not required.";
    const Case cases[] = {
        {"busy beats bootstrap", "QVUSB error accessory-busy\nQVUSB error bootstrap-write-failed\n", "", busy,
         SessionCause::cableFailed},
        {"killed by a signal", "", "kill", plainEnd, SessionCause::cableFailed},
        {"connected then exit 0", "QVUSB connected mode=1\n", "",
         "The cable connected, but the session ended before it was ready. Start the mode again.",
         SessionCause::authFailed},
        {"usb mode", "QVUSB error accessory-unsupported\n", "",
         "Android\u2019s USB setting doesn\u2019t let Tandril use the cable. Set USB to File transfer on Android, then "
         "start the mode again.",
         SessionCause::cableUsbMode},
        {"two devices", "QVUSB error expected-one-device found=2\n", "",
         "Cable setup requires exactly one supported Android device. Reconnect only the device you want to use, then "
         "restart the mode.",
         SessionCause::cableFailed},
        {"oversized error line", "QVUSB error accessory-busy" + std::string(9000, ' ') + "x\n", "", plainEnd,
         SessionCause::cableFailed},
        {"no newline at the end", "QVUSB error receiver-unavailable", "",
         "The Mac receiver was unavailable for the cable connection. Stop and restart the mode.",
         SessionCause::macHelperFailed},
        {"open failure names no row", "QVUSB error accessory-open-failed reason=LIBUSB_ERROR_ACCESS\n", "", plainEnd,
         SessionCause::cableFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("lines", c.lines);
        write("behave", c.behave);
        failures.clear();
        causes.clear();
        auto controller = make();
        controller->arm(1, 4444, MacTransportPreference::cable, Bytes(32, 1));
        controller->listenerReady();
        ASSERT_TRUE(ended());
        EXPECT_EQ(failures, std::vector<std::string>{c.text});
        EXPECT_EQ(causes.at(0).value(), c.cause.value());
        EXPECT_EQ(controller->status(), c.text);
    }
}

TEST_F(CableStreamRun, DeadlineEndsARunThatNeverConnects) {
    write("lines", "QVUSB ready\n");
    write("behave", "hang");
    auto controller = make();
    controller->arm(2, 4444, MacTransportPreference::cable, Bytes(32, 1));
    controller->listenerReady();
    ASSERT_TRUE(waitFor([&] { return seen("Cable ready. Keep Android unlocked while it connects."); }));
    advance(129);
    main.runFor(0.1);
    EXPECT_TRUE(failures.empty());
    advance(1);
    ASSERT_TRUE(ended());
    EXPECT_EQ(failures[0], "Cable setup timed out. Check Android USB access, then stop and restart the mode.");
    EXPECT_EQ(causes[0].value(), SessionCause::androidNotAnswering);
}

TEST_F(CableStreamRun, SilentToolIsKilledByTheWatchdog) {
    write("lines", "QVUSB alive\n");
    write("behave", "hang");
    auto controller = make(id, 0.3);
    controller->arm(2, 4444, MacTransportPreference::cable, Bytes(32, 1));
    controller->listenerReady();
    ASSERT_TRUE(ended());
    EXPECT_EQ(failures[0], "The cable connection stopped responding on this Mac. Start the mode again.");
    EXPECT_EQ(causes[0].value(), SessionCause::cableFailed);
}

TEST_F(CableStreamRun, StopEndsATermIgnoringToolSilentlyAndHoldsTheNextRun) {
    write("lines", "QVUSB ready\n");
    write("behave", "ignore");
    auto controller = make();
    controller->arm(2, 4444, MacTransportPreference::cable, Bytes(32, 1));
    controller->listenerReady();
    ASSERT_TRUE(waitFor([&] { return controller->bridgeRunning() && read("args") != ""; }));
    main.runFor(0.2);
    controller->stop();
    EXPECT_EQ(controller->retiringCount(), 1u);
    // A new arming waits for the old tool to be gone.
    std::remove((folder / "args").c_str());
    write("behave", "");
    controller->arm(2, 4444, MacTransportPreference::cable, Bytes(32, 1));
    controller->listenerReady();
    ASSERT_TRUE(waitFor([&] { return controller->cableDetected(); }));
    main.runFor(0.3);
    EXPECT_EQ(read("args"), "");
    EXPECT_TRUE(controller->hasLiveProcesses());
    advance(2.0);  // SIGKILL for the ignoring tool
    ASSERT_TRUE(waitFor([&] {
        advance(0.5);
        return read("args") != "";
    }));
    ASSERT_TRUE(ended());
    // Only the second run reported an end.
    EXPECT_EQ(failures.size(), 1u);
}

// The app's last stop waits a little for the tool, then kills one that ignores it: nothing of a
// run outlives the app.
TEST_F(CableStreamRun, ShutdownKillsAToolThatIgnoresItsStop) {
    write("lines", "QVUSB ready\n");
    write("behave", "ignore");
    auto controller = make();
    controller->arm(2, 4444, MacTransportPreference::cable, Bytes(32, 1));
    controller->listenerReady();
    ASSERT_TRUE(waitFor([&] { return controller->bridgeRunning() && read("args") != ""; }));
    main.runFor(0.2);
    controller->shutdown();  // the manual clock stands still: only the shutdown's own kill can end it
    EXPECT_TRUE(waitFor([&] { return !controller->hasLiveProcesses(); }, 10));
}

TEST_F(CableStreamRun, WifiAuthenticationEndsTheRunWithoutAFailure) {
    write("behave", "hang");
    auto controller = make();
    controller->arm(2, 4444, MacTransportPreference::automatic, Bytes(32, 1));
    controller->listenerReady();
    ASSERT_TRUE(waitFor([&] { return controller->bridgeRunning(); }));
    controller->authenticated(MacTransportPreference::wifi);
    EXPECT_EQ(controller->status(), "Cable detected for the next session. This session stays on Wi-Fi.");
    ASSERT_TRUE(waitFor([&] { return !controller->hasLiveProcesses(); }));
    main.runFor(0.2);
    EXPECT_TRUE(failures.empty());

    // A stop that comes between finishAfterHelper's checks ends the wait without a second stop.
    controller->arm(2, 4444, MacTransportPreference::cable, Bytes(32, 1));
    controller->listenerReady();
    ASSERT_TRUE(waitFor([&] { return controller->bridgeRunning(); }));
    bool done = false;
    controller->finishAfterHelper(5.0, [&] { done = true; });
    EXPECT_FALSE(done);
    controller->stop();
    const auto stops = std::count(statuses.begin(), statuses.end(), "Cable bridge stopped.");
    advance(0.05);
    EXPECT_TRUE(done);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Cable bridge stopped."), stops);
    advance(2.0);
    ASSERT_TRUE(waitFor([&] { return !controller->hasLiveProcesses(); }));
}

// A line the tool wrote before the session moved to Wi-Fi, still waiting its turn on the main queue
// when the move came, is the ended run's: nothing reports its tunnel up, and the status still says
// the session stays on Wi-Fi.
TEST_F(CableStreamRun, ALineQueuedBeforeTheMoveToWifiIsTheEndedRuns) {
    // More than the pipe holds after the line, so the tool has written it all only once the
    // reader has taken the line and queued its event.
    std::string lines = "QVUSB connected mode=2\n";
    for (int i = 0; i < 12'000; ++i) lines += "filler\n";
    write("lines", lines);
    write("behave", "printed");
    auto controller = make();
    controller->arm(2, 4444, MacTransportPreference::automatic, Bytes(32, 1));
    controller->listenerReady();
    ASSERT_TRUE(waitFor([&] { return controller->bridgeRunning(); }));
    // The main queue stands still meanwhile: the line's event waits on it.
    ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(folder / "printed"); }, 20));
    controller->authenticated(MacTransportPreference::wifi);
    const std::string onWifi = "Cable detected for the next session. This session stays on Wi-Fi.";
    EXPECT_EQ(controller->status(), onWifi);
    EXPECT_GT(main.drain(), 0u) << "nothing of the tool's waited on the main queue";
    EXPECT_EQ(controller->status(), onWifi);
    EXPECT_FALSE(controller->tunnelConnected());
    EXPECT_EQ(std::count(progress_.begin(), progress_.end(), Progress{Progress::Kind::tunnelUp}), 0)
        << "the ended run's tunnel was reported up";
    ASSERT_TRUE(waitFor([&] { return !controller->hasLiveProcesses(); }));
}

}  // namespace cable_stream_run_test
}  // namespace tandril
