// The demand of camera apps on the test clock: waiting with one log line, starting for a viewer,
// the idle stop five seconds after the last viewer, and a camera the user started left alone.
#include "CameraAreaTwins.h"

namespace tandril::test {
namespace {

using CameraAreaDemand = CameraAreaWorld;

TEST_F(CameraAreaDemand, PlaceholderWithNoPhoneWaitsEverySecondAndLogsOnce) {
    system->viewerCount[10] = 1;
    area->startOnDemand();
    EXPECT_EQ(area->state().demandInterval, 1);
    for (int i = 0; i < 4; ++i) tickAfter(1);
    EXPECT_EQ(count("a camera app opened a Tandril camera, no Android can start it yet (no Android connected); "
                    "retrying when a link comes up"),
              1);
    EXPECT_EQ(count("camera apps viewing: 0 -> 1 (placeholder=1)"), 1);
    EXPECT_TRUE(area->state().cameraMessages.empty());
    EXPECT_GE(area->state().demands.at("").blockedRetries, 4);
}

TEST_F(CameraAreaDemand, ViewerStartsAPhoneAndItsCameraStopsFiveSecondsAfterTheLastViewer) {
    link(phoneA);
    system->viewerCount[10] = 1;
    area->startOnDemand();
    ASSERT_EQ(wifiRuns.size(), 1u);
    EXPECT_EQ(count("a camera app opened Tandril Camera: starting device=aaaaaaaa over Wi-Fi"), 1);
    EXPECT_TRUE(area->state().autoStarted);
    EXPECT_TRUE(area->state().startedForPlaceholder);

    // Still watched: nothing more starts.
    tickAfter(1);
    EXPECT_EQ(wifiRuns.size(), 1u);

    // The viewer leaves: the camera stops on the first tick five seconds after it was first unwatched.
    system->viewerCount[10] = 0;
    tickAfter(1);
    const double goneAt = *area->state().viewersGoneAt;
    for (int i = 0; i < 4; ++i) tickAfter(1);
    EXPECT_TRUE(wifiRuns[0]->stops.empty());
    tickAfter(1);
    EXPECT_EQ(clock.now() - goneAt, 5);
    EXPECT_EQ(wifiRuns[0]->stops, (std::vector<std::pair<std::uint8_t, bool>>{{1, true}}));
    EXPECT_EQ(count("no camera app for 5 s: stopping the on-demand camera"), 1);
    EXPECT_EQ(area->state().demandInterval, 5);
    EXPECT_FALSE(area->state().autoStarted);
}

TEST_F(CameraAreaDemand, UserCameraIsNotStoppedAndAnEndedOnDemandCameraIsNotRestartedWhileWatched) {
    // Started by the user: viewers coming and going never stop it.
    auto run = startedWifi(phoneA);
    system->viewerCount[10] = 1;
    area->startOnDemand();
    system->viewerCount[10] = 0;
    for (int i = 0; i < 8; ++i) tickAfter(1);
    EXPECT_TRUE(run->stops.empty());
    run->finish();

    // Started on demand, it ends by itself while still watched: the latch stays answered.
    system->viewerCount[10] = 1;
    tickAfter(5);
    ASSERT_EQ(wifiRuns.size(), 2u);
    wifiRuns[1]->finish();
    for (int i = 0; i < 3; ++i) tickAfter(1);
    EXPECT_EQ(wifiRuns.size(), 2u);
    // Once the viewer count has dropped to 0 and a viewer returns, it starts again.
    system->viewerCount[10] = 0;
    tickAfter(1);
    system->viewerCount[10] = 1;
    tickAfter(5);
    EXPECT_EQ(wifiRuns.size(), 3u);
}

// Nobody watching, the loop reads the viewers (and writes the roster) every five seconds; a camera
// app kept waiting behind the user's own camera is looked at every second, so that camera's end
// starts one for it at once.
TEST_F(CameraAreaDemand, AnUnwatchedLoopLooksEveryFiveSecondsAndAWaitingViewerEverySecond) {
    link(phoneA);
    system->viewerCount[10] = 0;
    area->startOnDemand();
    int before = rosterPublishes;
    for (int i = 0; i < 10; ++i) tickAfter(1);
    EXPECT_EQ(rosterPublishes - before, 2);

    area->startCamera(phoneA);
    ASSERT_EQ(wifiRuns.size(), 1u);
    system->viewerCount[10] = 1;
    tickAfter(5);
    EXPECT_EQ(wifiRuns.size(), 1u);  // the user's camera is left to run
    before = rosterPublishes;
    for (int i = 0; i < 3; ++i) tickAfter(1);
    EXPECT_EQ(rosterPublishes - before, 3);
    wifiRuns[0]->finish();
    tickAfter(1);
    ASSERT_EQ(wifiRuns.size(), 2u);
    EXPECT_TRUE(area->state().autoStarted);
}

TEST_F(CameraAreaDemand, ANetworkStartThatDoesNotTakeCountsAsBlockedAndIsRetried) {
    link(phoneA);
    makeFails = true;  // the run cannot be prepared: no camera after the start
    system->viewerCount[10] = 1;
    area->startOnDemand();
    EXPECT_FALSE(area->state().autoStarted);
    EXPECT_EQ(area->state().demands.at("").blockedRetries, 1);
    makeFails = false;
    tickAfter(1);
    EXPECT_EQ(wifiRuns.size(), 1u);
    EXPECT_TRUE(area->state().autoStarted);
}

TEST_F(CameraAreaDemand, ANamedPhoneWithItsSwitchOffIsNotStarted) {
    system->devices[phoneA] = 11;
    system->viewerCount[11] = 1;
    switchesOff.insert(phoneA);
    link(phoneA);
    EXPECT_FALSE(area->startForViewer(phoneA, 0));
    EXPECT_TRUE(logged.empty() || logged.back().find("a camera app opened") == std::string::npos);
    EXPECT_TRUE(area->state().cameraMessages.empty());
}

TEST_F(CameraAreaDemand, ThePlaceholderWaitsForTheLastPhoneDuringItsGrace) {
    defaults->set(CameraArea::lastDeviceKey, phoneA);
    readiness[phoneA] = CameraReadiness::automatic;
    link(phoneB);
    EXPECT_FALSE(area->startForViewer(std::nullopt, 2));
    EXPECT_EQ(area->state().cameraMessages.at(phoneA), "Camera starts when Pixel A connects.");
    EXPECT_EQ(count("a camera app opened a Tandril camera, no Android can start it yet (waiting for device=aaaaaaaa "
                    "to connect); retrying when a link comes up"),
              1);
    EXPECT_TRUE(area->startForViewer(std::nullopt, 9));
    EXPECT_TRUE(area->cameraOwnedBy(phoneB));
}

TEST_F(CameraAreaDemand, APhoneOnTheCableIsStartedOverTheCable) {
    system->devices[phoneA] = 11;
    system->viewerCount[11] = 1;
    selected = cable;
    EXPECT_TRUE(area->startForViewer(phoneA, 0));
    EXPECT_EQ(count("a camera app opened a phone camera: starting over USB"), 1);
    ASSERT_EQ(cableRuns.size(), 1u);
    EXPECT_TRUE(area->state().autoStarted);
    EXPECT_FALSE(area->state().startedForPlaceholder);

    // The cable's owner has its switch off: the cable is not offered to the placeholder.
    cableRuns[0]->finish();
    switchesOff.insert(phoneA);
    EXPECT_FALSE(area->startForViewer(std::nullopt, 0));
}

TEST_F(CameraAreaDemand, AnOnDemandCableCameraStopsOverTheCableOnceUnwatched) {
    system->devices[phoneA] = 11;
    system->viewerCount[11] = 1;
    selected = cable;
    link(phoneB);  // listed, so the roster holds phone A's device too
    channelsUp.insert(phoneA);
    area->startOnDemand();
    ASSERT_EQ(cableRuns.size(), 1u);
    system->viewerCount[11] = 0;
    for (int i = 0; i < 7 && cableRuns[0]->stops.empty(); ++i) tickAfter(1);
    // Phone A is listed: camera apps show its own device, and the sentence names that one.
    EXPECT_EQ(cableRuns[0]->stops,
              (std::vector<std::string>{"Camera is off. It turns on when a camera app picks Pixel A Camera."}));
    EXPECT_EQ(count("no camera app for 5 s: stopping the on-demand camera"), 1);
}

TEST_F(CameraAreaDemand, EventsAfterTheStopRunNoTickAndSeveralEventsGiveOne) {
    area->startOnDemand();
    ASSERT_TRUE(system->changed);
    const int before = rosterPublishes;
    system->changed();
    system->changed();
    system->changed();
    main.drain();
    EXPECT_EQ(rosterPublishes, before + 1);
    area->stopOnDemand();
    system->changed();
    main.drain();
    tickAfter(10);
    EXPECT_EQ(rosterPublishes, before + 1);
}

// A watch that could not begin at once may begin later, when the server comes. The area ends it
// when it goes or changes systems, so a change heard afterwards reaches neither it nor its queue.
TEST_F(CameraAreaDemand, AWatchThatBeganLateEndsWithTheAreaAndItsQueue) {
    system->canWatch = false;
    system->watchesLater = true;
    area->startOnDemand();
    ASSERT_TRUE(system->changed);
    auto replaced = system;
    system = std::make_shared<TwinCameraSystem>();
    area->setCameraSystem(system);
    EXPECT_FALSE(replaced->changed);

    system->canWatch = false;
    system->watchesLater = true;
    auto queue = std::make_unique<MainQueue>(clock);
    area = CameraArea::create(services(*queue));
    area->startOnDemand();
    ASSERT_TRUE(system->changed);
    area.reset();
    queue.reset();
    EXPECT_FALSE(system->changed);
    // The change comes as the server's thread would bring it.
    if (system->changed) system->changed();
}

}  // namespace
}  // namespace tandril::test
