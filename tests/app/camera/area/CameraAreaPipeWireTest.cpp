// The demand loop on the real virtual camera: the camera program on a private PipeWire, read through
// the area's own connection. The demand loop lists the linked phone for camera apps; a consumer
// opening that phone's camera starts it, and once the consumer has gone the camera stops five
// seconds (of the test clock) later.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

#include "CameraAreaTwins.h"
#include "app/camera/area/PipeWireCameraSystem.h"
#include "app/camera/receive/CameraDiscovery.h"
#include "app/camera/session/CameraTexts.h"
#include "app/camera/setup/CameraAttachWatcher.h"
#include "platform/dispatch/Clock.h"
#include "platform/net/Socket.h"
#include "platform/process/ChildProcess.h"
#include "support/Wait.h"
#include "support/pipewire/CameraProgram.h"
#include "support/pipewire/PipeWireSession.h"
#include "webcam/CameraRoster.h"
#include "webcam/CameraProducerAuthorization.h"

namespace tandril::test {
namespace {

struct CameraAreaOnPipeWire : CameraAreaWorld {
    std::unique_ptr<PipeWireSession> pipewire;
    std::unique_ptr<CameraProgram> install;
    std::unique_ptr<process::ChildProcess> extension, viewer;
    std::shared_ptr<PipeWireCameraSystem> pw;

    void SetUp() override {
        pipewire = std::make_unique<PipeWireSession>();
        CameraAreaWorld::SetUp();
        install = std::make_unique<CameraProgram>(*CameraProducerAuthorization::executablePath(::getpid()));
        extension = pipewire->spawn(install->program().string(), {}, true);
        pw = std::make_shared<PipeWireCameraSystem>();
        area->setCameraSystem(pw);
    }
    void TearDown() override {
        viewer.reset();
        extension.reset();
        area.reset();
        pw.reset();
        pipewire.reset();
        CameraAreaWorld::TearDown();
    }
    // The area's answers to the attach watch, with the camera program taken as enabled.
    struct Enabled final : CameraAttachOwner {
        explicit Enabled(std::shared_ptr<CameraAttachOwner> area) : area(std::move(area)) {}
        std::shared_ptr<CameraAttachOwner> area;
        bool inProcess() override { return area->inProcess(); }
        bool freshProcess() override { return area->freshProcess(); }
        bool extensionEnabled() override { return true; }
        bool busy() override { return area->busy(); }
        bool paused() override { return area->paused(); }
        void attached() override { area->attached(); }
        void relaunch() override { area->relaunch(); }
        void renewView() override { area->renewView(); }
        void log(const std::string& line) override { area->log(line); }
    };
    // The attach watch as the app wires it, on the test clock, with a fresh process's view (a new
    // connection, as a fresh app would make) and a relaunch that would start; the demand loop and
    // the watch started.
    std::shared_ptr<CameraAttachWatcher> attachWatch() {
        auto watcher = CameraAttachWatcher::create(main, defaults);
        area->wireAttachWatcher(watcher);
        watcher->setOwner(std::make_shared<Enabled>(watcher->owner()));
        watcher->now = [this] { return clock.now(); };
        fresh.relaunches = true;
        fresh.look = [] {
            const auto connection = pipewire::PipeWireConnection::connect("a fresh process", nullptr, 2);
            return connection && CameraDiscovery::isPresent(*connection);
        };
        EXPECT_TRUE(waitUntil([&] { return area->extensionAvailable(); }, 30));
        area->startOnDemand();
        area->startAttach();
        return watcher;
    }
    // Ticks the demand loop once a second of the test clock until `done` or 30 s of real time.
    bool tickUntil(const std::function<bool()>& done) {
        return waitUntil([&] {
            tickAfter(1);
            return done();
        }, 30);
    }
};

TEST_F(CameraAreaOnPipeWire, AConsumerOfAPhonesCameraStartsItAndItsEndStopsItLater) {
    ASSERT_TRUE(waitUntil([&] { return area->extensionAvailable(); }, 30));
    link(phoneA);
    area->startOnDemand();
    EXPECT_TRUE(wifiRuns.empty());
    // The roster reaches the camera program, which publishes the phone's device.
    ASSERT_TRUE(tickUntil([&] {
        const auto counts = area->viewerCounts();
        return counts && counts->contains(phoneA);
    }));

    viewer = pipewire->spawn("/usr/bin/gst-launch-1.0",
                             {"-q", "pipewiresrc", "target-object=" + CameraRoster::deviceID(phoneA).upper(),
                              "stream-properties=props,media.type=Video,media.category=Capture,media.role=Camera",
                              "num-buffers=1", "!", "fakesink"},
                             true);
    ASSERT_TRUE(tickUntil([&] { return !wifiRuns.empty(); })) << ::testing::PrintToString(logged);
    EXPECT_EQ(count("a camera app opened the camera of device=aaaaaaaa: starting device=aaaaaaaa over Wi-Fi"), 1);
    EXPECT_EQ(count("camera apps viewing: 0 -> 1 (aaaaaaaa=1)"), 1);
    EXPECT_TRUE(area->state().autoStarted);

    viewer->terminate(1);
    viewer.reset();
    ASSERT_TRUE(tickUntil([&] { return area->state().viewersGoneAt.has_value(); }));
    const double goneAt = *area->state().viewersGoneAt;
    ASSERT_TRUE(tickUntil([&] { return !wifiRuns[0]->stops.empty(); }));
    EXPECT_EQ(clock.now() - goneAt, 5);
    EXPECT_EQ(count("no camera app for 5 s: stopping the on-demand camera"), 1);
}

// Once the phone's frames flow, the camera line is the sentence that sends the person to a camera
// app, whichever camera apps show the phone's device meanwhile.
TEST_F(CameraAreaOnPipeWire, TheCameraLineSaysFramesAreSubmittedWhileCameraAppsShowIt) {
    ASSERT_TRUE(waitUntil([&] { return area->extensionAvailable(); }, 30));
    link(phoneA);
    area->startOnDemand();
    ASSERT_TRUE(tickUntil([&] {
        const auto counts = area->viewerCounts();
        return counts && counts->contains(phoneA);
    }));
    // Each viewer stays until it is ended: one that left after its first picture (the placeholder
    // comes at once) would take itself out of the count before the second one arrives. Each names
    // the kind of picture it takes, as camera apps do: a viewer that offers no formats can join the
    // device only while nobody reads it yet, and the server fails the link of a second one at once
    // once the first has fixed the device's format (the session manager then ends that viewer), so
    // the second would be counted only if a look at the graph fell in that failed link's moment.
    const auto watch = [&](const std::string& device) {
        return pipewire->spawn("/usr/bin/gst-launch-1.0",
                               {"-q", "pipewiresrc", "target-object=" + device,
                                "stream-properties=props,media.type=Video,media.category=Capture,media.role=Camera", "!",
                                "video/x-raw", "!", "fakesink"},
                               true);
    };
    viewer = watch(CameraRoster::deviceID(phoneA).upper());
    ASSERT_TRUE(tickUntil([&] { return !wifiRuns.empty(); }));
    auto run = wifiRuns[0];
    const std::string camera = area->foundCameraName(phoneA);
    const std::string choose = cameraFramesText(camera);
    run->isCapturing = true;
    run->onState(choose);
    const auto message = [&] { return area->cameraMessage(phoneA).value_or("none"); };
    EXPECT_EQ(message(), choose);
    auto second = watch(CameraRoster::deviceID(phoneA).upper());
    ASSERT_TRUE(tickUntil([&] {
        const auto counts = area->viewerCounts();
        return counts && counts->contains(phoneA) && counts->at(phoneA) >= 2;
    })) << "the second camera app was never counted";
    EXPECT_EQ(message(), choose);
    second->terminate(1);
    viewer->terminate(1);
    EXPECT_EQ(message(), choose);
}

// A consumer's link to the phone's device is heard from PipeWire at once: the camera starts with
// no tick of the demand timer, and so does the consumer's leaving start the idle clock.
TEST_F(CameraAreaOnPipeWire, AConsumerComingAndGoingIsFollowedWithoutWaitingForTheTimer) {
    ASSERT_TRUE(waitUntil([&] { return area->extensionAvailable(); }, 30));
    link(phoneA);
    area->startOnDemand();
    ASSERT_TRUE(tickUntil([&] {
        const auto counts = area->viewerCounts();
        return counts && counts->contains(phoneA);
    }));
    area->startAttach();
    EXPECT_EQ(count("camera device-list listener unavailable; relying on the presence check"), 0);

    const double before = clock.now();
    const Seconds spawnedAt = uptimeNow();
    viewer = pipewire->spawn("/usr/bin/gst-launch-1.0",
                             {"-q", "pipewiresrc", "target-object=" + CameraRoster::deviceID(phoneA).upper(),
                              "stream-properties=props,media.type=Video,media.category=Capture,media.role=Camera",
                              "num-buffers=1", "!", "fakesink"},
                             true);
    // Only the main queue runs: the test clock stands still, so no timer tick can start it.
    ASSERT_TRUE(waitUntil([&] {
        main.drain();
        return !wifiRuns.empty();
    }, 30)) << ::testing::PrintToString(logged);
    std::printf("camera demand: consumer started to camera start %.0f ms\n", (uptimeNow() - spawnedAt) * 1000);
    EXPECT_EQ(clock.now(), before);
    EXPECT_EQ(count("camera apps viewing: 0 -> 1 (aaaaaaaa=1)"), 1);
}


// The system's watch tells of a change to the camera program's devices or to their viewers, and of
// nothing else that comes and goes on the server: other clients' comings and goings wake nobody.
TEST_F(CameraAreaOnPipeWire, TheWatchTellsOfTheCamerasDevicesAndViewersOnly) {
    ASSERT_TRUE(waitUntil([&] { return area->extensionAvailable(); }, 30));
    const auto placeholder = pw->findDevice(std::nullopt);
    ASSERT_TRUE(placeholder);
    std::atomic<int> changes{0};
    ASSERT_TRUE(pw->watch([&] { ++changes; }));
    for (int client = 0; client < 10; ++client) ASSERT_TRUE(pipewire::PipeWireConnection::connect("another client"));
    // A camera app on the placeholder, heard after everything before it: the first reading and its
    // viewer are the two changes.
    viewer = pipewire->spawn("/usr/bin/gst-launch-1.0",
                             {"-q", "pipewiresrc", "target-object=" + CameraRoster::deviceUID(std::nullopt).upper(),
                              "stream-properties=props,media.type=Video,media.category=Capture,media.role=Camera", "!",
                              "video/x-raw", "!", "fakesink"},
                             true);
    ASSERT_TRUE(waitUntil([&] { return pw->viewers(*placeholder).value_or(0) >= 1 && changes >= 2; }, 30));
    EXPECT_LE(changes, 3);
    pw->unwatch();
}

// Each link and unlink of the phone has the camera program swap the phone's device for its
// placeholder and back: for a moment this process may list no camera while a fresh process (a new
// connection, as a fresh app would make) already lists the new node. Whether this process looks in
// that moment is the scheduler's choice (a loaded machine can hear both halves of every swap before
// it looks). The app relaunches for none of it: the same process keeps the camera through twenty
// relinks, and each time it saw the camera leave, it attached it again.
TEST_F(CameraAreaOnPipeWire, RelinkingThePhoneTwentyTimesNeverRelaunchesTheApp) {
    const auto watcher = attachWatch();
    ASSERT_TRUE(tickUntil([&] { return watcher->attached(); }));
    const auto phoneDevice = [&] { return pw->findDevice(phoneA).has_value(); };

    const int pid = ::getpid();
    for (int relink = 0; relink < 20; ++relink) {
        link(phoneA);
        ASSERT_TRUE(tickUntil(phoneDevice)) << relink;
        channelsUp.erase(phoneA);
        area->channelRemoved(phoneA);
        ASSERT_TRUE(tickUntil([&] { return !phoneDevice(); })) << relink;
    }
    ASSERT_TRUE(tickUntil([&] { return watcher->attached(); }));
    EXPECT_EQ(fresh.relaunched, 0) << ::testing::PrintToString(logged);
    EXPECT_EQ(::getpid(), pid);
    const int left = count("Tandril Camera left this process's device list");
    int attached = 0;
    {
        std::lock_guard guard(logLock);
        attached = static_cast<int>(std::count_if(logged.begin(), logged.end(), [](const std::string& line) {
            return line.starts_with("Tandril Camera attached (");
        }));
    }
    EXPECT_EQ(attached, left + 1) << ::testing::PrintToString(logged);
    // The checks were the list's own: each of the forty swaps was heard.
    EXPECT_EQ(count("camera device-list listener unavailable; relying on the presence check"), 0);
    EXPECT_GE(count("camera device list changed"), 40);
    std::printf("camera swaps this process saw: %d of 40\n", left);
}

// The sound server starting again drops this process's connection and the camera program's: this
// process may connect again before the camera program has, while a fresh process, a moment later,
// lists it. Five restarts relaunch nothing, and the camera is attached again each time through a
// new connection of this process.
TEST_F(CameraAreaOnPipeWire, TheSoundServerStartingAgainNeverRelaunchesTheApp) {
    const auto watcher = attachWatch();
    ASSERT_TRUE(tickUntil([&] { return watcher->attached(); }));
    for (int restart = 0; restart < 5; ++restart) {
        const int connections = pw->attempts();
        pipewire->restartServer();
        ASSERT_TRUE(tickUntil([&] { return pw->attempts() > connections && watcher->attached() && pw->isPresent(); }))
            << restart << ::testing::PrintToString(logged);
    }
    EXPECT_EQ(fresh.relaunched, 0) << ::testing::PrintToString(logged);
}

// Where no server answers, the area's ticks never wait on PipeWire: the system connects on a thread
// of its own. A missing server (no socket) is tried again after pauses that double; a silent one (a
// socket that takes the connection and never answers) stalls a connect for its whole time-out, and
// the ticks go on answering at once meanwhile.
struct CameraAreaWithoutPipeWire : CameraAreaWorld {
    TempFolder runtime{"tandril-no-pipewire", TempPlace::sockets};
    std::map<std::string, std::optional<std::string>> saved;

    void SetUp() override {
        for (const char* name : {"XDG_RUNTIME_DIR", "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE"}) {
            const char* value = std::getenv(name);
            saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
            ::unsetenv(name);
        }
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        CameraAreaWorld::SetUp();
    }
    void TearDown() override {
        area.reset();
        for (const auto& [name, value] : saved)
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        CameraAreaWorld::TearDown();
    }
    // Ticks the demand loop (a second of the test clock each) until `done` or `seconds` of real
    // time; the slowest tick in `slowest`. A tick runs on this thread: what it took is its time on
    // the clock less the time this thread stood ready while other programs had the processors, as
    // that is the machine's load, not the tick's; a wait inside the tick (a connect, a sleep) counts.
    bool tickUntil(const std::function<bool()>& done, Seconds seconds, Seconds& slowest) {
        const auto ready = [] {
            std::ifstream stats("/proc/thread-self/schedstat");
            double running = 0, waiting = 0;
            stats >> running >> waiting;
            return waiting / 1e9;
        };
        return waitUntil([&] {
            const Seconds began = uptimeNow();
            const double readyBefore = ready();
            tickAfter(1);
            slowest = std::max(slowest, uptimeNow() - began - (ready() - readyBefore));
            return done();
        }, seconds);
    }
};

TEST_F(CameraAreaWithoutPipeWire, DemandTicksAnswerAtOnceAndAMissingServerIsTriedEverMoreRarely) {
    auto pw = std::make_shared<PipeWireCameraSystem>();
    area->setCameraSystem(pw);
    link(phoneA);
    const Seconds began = uptimeNow();
    area->startOnDemand();
    Seconds slowest = 0;
    ASSERT_TRUE(tickUntil([&] { return pw->attempts() >= 3; }, 20, slowest));
    // Tried at once, after 1 s and after 2 s more.
    EXPECT_GE(uptimeNow() - began, PipeWireCameraSystem::firstPause * 3 - 0.1);
    EXPECT_FALSE(tickUntil([&] { return pw->attempts() > 3; }, PipeWireCameraSystem::firstPause * 3, slowest))
        << "the next pause is 4 s";
    EXPECT_LT(slowest, 0.1);
    EXPECT_FALSE(area->viewerCounts());
}

TEST_F(CameraAreaWithoutPipeWire, ASilentServerStallsOnlyTheConnectingThread) {
    const net::Fd silent = net::listenLocal((runtime / "pipewire-0").string(), 16);
    auto pw = std::make_shared<PipeWireCameraSystem>();
    area->setCameraSystem(pw);
    link(phoneA);
    const Seconds began = uptimeNow();
    area->startOnDemand();
    Seconds slowest = 0;
    ASSERT_TRUE(tickUntil([&] { return uptimeNow() - began > 2.5; }, 10, slowest));
    EXPECT_EQ(pw->attempts(), 1) << "the first connect still waits for the silent server";
    // Past the first connect's whole time-out, with the demand loop ticking all along.
    ASSERT_TRUE(tickUntil([&] { return pw->attempts() >= 2 && uptimeNow() - began > 5; }, 30, slowest));
    EXPECT_LT(slowest, 0.1);
    EXPECT_FALSE(area->viewerCounts());
}

}  // namespace
}  // namespace tandril::test
