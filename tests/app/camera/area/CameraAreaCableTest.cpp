// The camera over the cable: its own run, the base link's and a mode session's lanes, the hand-over
// when a lane ends, the camera's moves when a mode takes the cable, and the refusals' sentences.
#include "CameraAreaTwins.h"

namespace tandril::test {
namespace {

using CameraAreaCable = CameraAreaWorld;

TEST_F(CameraAreaCable, OwnRunTakesTheCableAndItsFinishHandsItBack) {
    selected = cable;
    area->state().nextUSBCameraAuto = true;
    area->startUSBCamera();
    ASSERT_EQ(cableRuns.size(), 1u);
    auto run = cableRuns[0];
    EXPECT_TRUE(run->started);
    EXPECT_EQ(run->target, cable);
    EXPECT_EQ(run->phone, phoneA);
    EXPECT_EQ(area->state().activeUSBCameraID, cable);
    EXPECT_EQ(usbStatus.at(cable), "Cable in use by Camera. Display and Files remain available over Wi-Fi.");
    EXPECT_EQ(defaults->string(CameraArea::lastDeviceKey), phoneA);
    EXPECT_TRUE(area->state().autoStarted);
    EXPECT_FALSE(area->state().nextUSBCameraAuto);
    EXPECT_TRUE(area->cameraHolds(cable));

    run->onState("Waiting for Android");
    EXPECT_EQ(area->state().usbCameraMessage, "Waiting for Android");
    run->finish();
    EXPECT_FALSE(area->usbCameraOwned());
    EXPECT_FALSE(area->state().activeUSBCameraID);
    EXPECT_EQ(reconciles, 1);
}

// The cable's request listeners still hold it: the camera asks for it to be freed and starts its own
// run once it is, not before.
TEST_F(CameraAreaCable, ACableItsListenersHoldStartsTheCameraOnceFreed) {
    selected = cable;
    cableFacts.listenersIdleNow = false;
    area->startUSBCamera();
    EXPECT_TRUE(cableRuns.empty());
    ASSERT_EQ(freeCableWaits.size(), 1u);
    freeCableWaits[0]();
    ASSERT_EQ(cableRuns.size(), 1u);
    EXPECT_TRUE(cableRuns[0]->started);
    EXPECT_EQ(cableRuns[0]->target, cable);
}

TEST_F(CameraAreaCable, SleepStopsTheCableCameraWithItsOwnSentence) {
    selected = cable;
    area->startUSBCamera();
    ASSERT_EQ(cableRuns.size(), 1u);
    area->hostWillSleep();
    EXPECT_EQ(cableRuns[0]->stops,
              std::vector<std::string>{"Mac went to sleep. The camera turns on again when a camera app picks Tandril Camera."});
    cableRuns[0]->finish();
    EXPECT_FALSE(area->usbCameraOwned());
    area->hostWillSleep();  // nothing left to stop
    EXPECT_EQ(cableRuns[0]->stops.size(), 1u);
}

TEST_F(CameraAreaCable, RefusalsSayWhy) {
    // No phone behind the cable, or its switch off: the switch-off sentence.
    selected = cable;
    owners.clear();
    area->startUSBCamera();
    EXPECT_EQ(area->state().usbCameraMessage, "Camera is off for Cable usb-1.");
    owners[cable] = phoneA;
    switchesOff.insert(phoneA);
    area->startUSBCamera();
    EXPECT_EQ(area->state().usbCameraMessage, "Camera is off for Pixel A.");
    switchesOff.clear();

    // A device listed but not present.
    cableFacts.attached.erase(cable);
    area->startUSBCamera();
    EXPECT_EQ(area->state().usbCameraMessage,
              "USB Camera needs one connected Android and an idle cable and camera. Existing sessions keep their connection.");
    cableFacts.attached.insert(cable);

    // A mode holds the cable (here stopping): no lane, no network route.
    cableFacts.statuses[cable].stopping = true;
    area->startUSBCamera();
    EXPECT_EQ(area->state().usbCameraMessage, std::string("Camera needs Wi‑Fi while ") + "Mirror" +
                                                  " uses the cable. Connect " + "Cable usb-1" +
                                                  " to this Mac’s Wi‑Fi to run both.");
    EXPECT_TRUE(cableRuns.empty());

    // The cable idle again, but its run cannot be made: said, and the cable stays free.
    cableFacts.statuses[cable].stopping = false;
    cableMakeFails = true;
    area->startUSBCamera();
    EXPECT_EQ(area->state().usbCameraMessage, "USB Camera could not be prepared. Try again.");
    EXPECT_FALSE(area->usbCameraOwned());
}

TEST_F(CameraAreaCable, AModeOnTheCableTakesTheCameraOnItsLaneOrOverTheNetwork) {
    selected = cable;
    cableFacts.sessions[cable] = nullptr;  // a mode session recorded
    cableFacts.cameraLaneIDs.insert(cable);
    auto lane = std::make_shared<TwinLane>();
    area->registerLane(cable, lane);
    // Asleep, the lane is not taken: the sentence asks for a new start.
    sleeping = true;
    area->startUSBCameraNow();
    EXPECT_TRUE(cableRuns.empty());
    EXPECT_EQ(area->state().usbCameraMessage,
              std::string("Camera couldn’t start on the cable while ") + "Mirror" + " runs. Start it again.");
    sleeping = false;
    // A lane run that cannot be made: said, and the lane stays free for the next start.
    cableMakeFails = true;
    area->startUSBCameraNow();
    EXPECT_EQ(area->state().usbCameraMessage, "USB Camera could not be prepared. Try again.");
    EXPECT_FALSE(area->usbCameraOwned());
    cableMakeFails = false;
    logged.clear();

    area->state().nextUSBCameraAuto = true;
    area->startUSBCameraNow();
    ASSERT_EQ(cableRuns.size(), 1u);
    EXPECT_EQ(cableRuns[0]->target, "lane");
    EXPECT_EQ(count("a mode holds the cable: camera starts on its camera lane"), 1);
    EXPECT_EQ(count("camera starts on the Mirror session's camera lane"), 1);
    EXPECT_TRUE(area->state().autoStarted);
    EXPECT_FALSE(area->state().nextUSBCameraAuto);
    EXPECT_EQ(area->state().laneCameraFollows.at(cable), true);
    EXPECT_FALSE(area->cameraHolds(cable));  // the mode holds it; the camera rides its lane

    // The lane camera ends by itself while the mode goes on: it does not follow the cable.
    cableRuns[0]->finish();
    EXPECT_FALSE(area->state().laneCameraFollows.contains(cable));

    // No lane: a phone with a network route goes there and keeps the pending flag.
    area->cameraLaneEnded(cable, false);
    link(phoneA);
    area->state().nextUSBCameraAuto = true;
    area->startUSBCameraNow();
    EXPECT_TRUE(area->cameraOwnedBy(phoneA));
    EXPECT_EQ(area->state().nextUSBCameraAuto, true);
}

TEST_F(CameraAreaCable, BaseLinkLaneStartsTheCameraAtOnceOrWhenItOpens) {
    selected = cable;
    cableFacts.baseWantedIDs.insert(cable);
    cableFacts.cameraLaneIDs.insert(cable);
    // The base link's run is still being made: the camera waits for its lane.
    area->state().nextUSBCameraAuto = true;
    area->startUSBCamera();
    EXPECT_EQ(count("camera waits for the cable base link's lane"), 1);
    ASSERT_TRUE(area->state().pendingLaneCamera);
    EXPECT_TRUE(area->state().pendingLaneCamera->automatic);
    EXPECT_EQ(reconciles, 1);

    // A replaced lane's report starts nothing; the current one's starts the camera once.
    auto old = std::make_shared<TwinLane>();
    auto current = std::make_shared<TwinLane>();
    area->registerLane(cable, old);
    const auto oldReady = area->laneReadyAction(cable, old);
    area->registerLane(cable, current);
    EXPECT_TRUE(old->closed);
    oldReady();
    main.drain();
    EXPECT_TRUE(cableRuns.empty());
    const auto ready = area->laneReadyAction(cable, current);
    ready();
    ready();
    main.drain();
    ASSERT_EQ(cableRuns.size(), 1u);
    EXPECT_TRUE(area->state().autoStarted);
    cableRuns[0]->finish();

    // With the base link up and its lane ready, the camera starts on it at once.
    cableFacts.baseLinkIDs.insert(cable);
    area->startUSBCamera();
    EXPECT_EQ(count("camera starts on the cable base link's lane"), 1);
    EXPECT_EQ(cableRuns.size(), 2u);
}

TEST_F(CameraAreaCable, ACameraOnTheBaseLinksLaneSharesTheCableAndTakesARunOfItsOwnWhenTheLinkGoes) {
    selected = cable;
    cableFacts.baseWantedIDs.insert(cable);
    cableFacts.cameraLaneIDs.insert(cable);
    cableFacts.baseLinkIDs.insert(cable);
    auto lane = std::make_shared<TwinLane>();
    area->registerLane(cable, lane);
    area->state().nextUSBCameraAuto = true;
    area->startUSBCamera();
    ASSERT_EQ(cableRuns.size(), 1u);
    // On the lane the camera leaves the cable to the base link's run.
    EXPECT_FALSE(area->cameraHolds(cable));
    EXPECT_TRUE(area->laneRegistered(cable, lane));
    EXPECT_FALSE(area->laneRegistered(cable, std::make_shared<TwinLane>()));

    // The base link's run ends: its lane goes, and the camera on it waits for the next lane.
    area->cameraLaneEnded(cable, true);
    EXPECT_FALSE(area->laneRegistered(cable, lane));
    cableRuns[0]->finish();
    ASSERT_TRUE(area->state().pendingLaneCamera);

    // No base link comes back: the waiting camera starts on a run of its own, still on demand,
    // and holds the cable there.
    cableFacts.baseLinkIDs.erase(cable);
    cableFacts.baseWantedIDs.erase(cable);
    area->startWaitingCameraOnOwnRun(cable);
    EXPECT_FALSE(area->state().pendingLaneCamera);
    EXPECT_EQ(cableRuns.size(), 1u);  // soon, not within the caller's turn
    main.drain();
    ASSERT_EQ(cableRuns.size(), 2u);
    EXPECT_EQ(cableRuns[1]->target, cable);
    EXPECT_TRUE(area->state().autoStarted);
    EXPECT_FALSE(area->state().nextUSBCameraAuto);
    EXPECT_TRUE(area->cameraHolds(cable));
    // With nothing waiting, nothing starts.
    area->startWaitingCameraOnOwnRun(cable);
    main.drain();
    EXPECT_EQ(cableRuns.size(), 2u);
}

TEST_F(CameraAreaCable, ALaneEndDecidesWhereTheCameraGoesNext) {
    selected = cable;
    auto lane = std::make_shared<TwinLane>();
    // No camera on it: only the lane closes.
    area->registerLane(cable, lane);
    area->cameraLaneEnded(cable, false);
    EXPECT_TRUE(lane->closed);
    EXPECT_FALSE(area->state().pendingLaneCamera);
    EXPECT_TRUE(area->state().cameraHandback.empty());

    // A camera followed it and a next session starts: it waits for that session's lane.
    area->state().laneCameraFollows[cable] = true;
    area->cameraLaneEnded(cable, true);
    ASSERT_TRUE(area->state().pendingLaneCamera);
    EXPECT_TRUE(area->state().pendingLaneCamera->automatic);

    // The pending camera's lane ends with no next session: the camera comes back to the cable.
    area->cameraLaneEnded(cable, false);
    EXPECT_FALSE(area->state().pendingLaneCamera);
    EXPECT_EQ(area->state().cameraHandback.at(cable), true);

    // Handed back only once the cable is free; then its own run starts, on demand as before.
    cableFacts.sessions[cable] = nullptr;  // a mode session recorded
    area->handBackCameraIfReady(cable);
    EXPECT_TRUE(cableRuns.empty());
    cableFacts.sessions.erase(cable);
    area->handBackCameraIfReady(cable);
    EXPECT_EQ(count("the mode ended: the camera holds the cable alone again"), 1);
    ASSERT_EQ(cableRuns.size(), 1u);
    EXPECT_EQ(cableRuns[0]->target, cable);
    EXPECT_TRUE(area->state().autoStarted);
    EXPECT_TRUE(area->state().cameraHandback.empty());
}

TEST_F(CameraAreaCable, AModeStartMovesTheCameraToItsLaneOrToTheNetworkAfterItFinishes) {
    selected = cable;
    int modeStarts = 0;
    // No camera on the cable: the mode starts at once.
    EXPECT_TRUE(area->makeRoomForMode(cable, false, [&] { ++modeStarts; }));
    EXPECT_EQ(modeStarts, 1);
    area->state().nextUSBCameraAuto = true;
    area->startUSBCamera();
    auto run = cableRuns.at(0);

    // Neither a lane nor a network to move to: refused, and the camera keeps running.
    EXPECT_FALSE(area->makeRoomForMode(cable, false, [&] { ++modeStarts; }));
    EXPECT_TRUE(run->stops.empty());
    EXPECT_EQ(modeStarts, 1);

    // To the network: the mode waits for the camera's finish, then the camera continues there.
    link(phoneA);
    EXPECT_TRUE(area->makeRoomForMode(cable, false, [&] { ++modeStarts; }));
    EXPECT_FALSE(area->makeRoomForMode(cable, false, [&] { ++modeStarts; }));  // one move at a time
    EXPECT_EQ(run->stops.size(), 1u);
    EXPECT_EQ(modeStarts, 1);
    run->finish();
    EXPECT_EQ(modeStarts, 2);
    EXPECT_TRUE(area->cameraOwnedBy(phoneA));
    EXPECT_TRUE(area->state().autoStarted);
    EXPECT_EQ(count("camera continues over Wi-Fi: started"), 1);
    wifiRuns.back()->finish();

    // Into the session: the camera waits for the session's lane with its flag.
    area->startUSBCamera();
    auto second = cableRuns.at(1);
    EXPECT_TRUE(area->makeRoomForMode(cable, true, [&] { ++modeStarts; }));
    second->finish();
    EXPECT_EQ(modeStarts, 3);
    ASSERT_TRUE(area->state().pendingLaneCamera);
    EXPECT_EQ(area->state().pendingLaneCamera->id, cable);
}

TEST_F(CameraAreaCable, AMoveWhoseNetworkStartFailsStillStartsTheMode) {
    selected = cable;
    area->state().nextUSBCameraAuto = true;
    area->startUSBCamera();
    link(phoneA);
    int modeStarts = 0;
    ASSERT_TRUE(area->makeRoomForMode(cable, false, [&] { ++modeStarts; }));
    makeFails = true;
    cableRuns[0]->finish();
    EXPECT_EQ(modeStarts, 1);
    EXPECT_FALSE(area->state().autoStarted);
    EXPECT_EQ(count("camera continues over Wi-Fi: could not start"), 1);
}

TEST_F(CameraAreaCable, StoppingClearsTheCamerasMarksAndAStaleFinishChangesNothing) {
    selected = cable;
    area->startUSBCamera();
    auto first = cableRuns.at(0);
    area->state().cameraHandback[cable] = true;
    area->state().laneCameraFollows[cable] = true;
    area->stopUSBCamera();
    EXPECT_TRUE(area->state().cameraHandback.empty());
    EXPECT_TRUE(area->state().laneCameraFollows.empty());
    EXPECT_EQ(first->stops.size(), 1u);
    first->finish();
    area->startUSBCamera();
    ASSERT_EQ(cableRuns.size(), 2u);
    first->onFinish();
    EXPECT_TRUE(area->usbCameraOwned());
}

TEST_F(CameraAreaCable, SwitchingTakesTheHigherRevision) {
    selected = cable;
    area->startUSBCamera();
    auto run = cableRuns.at(0);
    run->switching = true;
    EXPECT_FALSE(area->usbCameraCanSwitch());
    run->revision = 2;
    EXPECT_TRUE(area->usbCameraCanSwitch());
    area->switchUSBCamera();
    EXPECT_EQ(count("switch requested (USB) queued"), 1);
}

}  // namespace
}  // namespace tandril::test
