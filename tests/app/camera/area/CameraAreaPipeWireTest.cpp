// The demand loop on the real virtual camera: the camera program on a private PipeWire, read through
// the area's own connection. The demand loop lists the linked phone for camera apps; a consumer
// opening that phone's camera starts it, and once the consumer has gone the camera stops five
// seconds (of the test clock) later.
#include <unistd.h>

#include <cstdio>

#include "CameraAreaTwins.h"
#include "app/camera/area/PipeWireCameraSystem.h"
#include "platform/dispatch/Clock.h"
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

    void SetUp() override {
        pipewire = std::make_unique<PipeWireSession>();
        CameraAreaWorld::SetUp();
        install = std::make_unique<CameraProgram>(*CameraProducerAuthorization::executablePath(::getpid()));
        extension = pipewire->spawn(install->program().string(), {}, true);
        area->setCameraSystem(std::make_shared<PipeWireCameraSystem>());
    }
    void TearDown() override {
        viewer.reset();
        extension.reset();
        area.reset();
        pipewire.reset();
        CameraAreaWorld::TearDown();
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

}  // namespace
}  // namespace tandril::test
