// The camera area on its own: why a camera cannot start, the network camera's start, status and
// finish, the camera messages of a control channel, the switch-off stops, and the setup answers.
#include "CameraAreaTwins.h"

namespace tandril::test {
namespace {

using CameraAreaWifi = CameraAreaWorld;

TEST_F(CameraAreaWifi, BlockReasonsComeInTheirOrderAndEachChangeIsLoggedOnce) {
    // Nothing linked: the connect sentence; unknown devices are "this device".
    EXPECT_EQ(area->cameraBlockReason(phoneA), "Camera starts when Pixel A connects.");
    EXPECT_EQ(area->cameraBlockReason("ffff"), "Camera starts when this device connects.");
    channelsUp.insert(phoneA);
    EXPECT_EQ(area->cameraBlockReason(phoneA),
              std::string("Pixel A") + " hasn’t offered its camera on this connection. Disconnect Wi‑Fi and connect again.");
    link(phoneA);
    link(phoneB);
    EXPECT_EQ(area->cameraBlockReason(phoneA), std::nullopt);

    // The switch beats the sleep; the extension beats both.
    switchesOff.insert(phoneA);
    sleeping = true;
    EXPECT_EQ(area->cameraBlockReason(phoneA), "Camera is off for Pixel A.");
    EXPECT_EQ(area->cameraBlockReason(phoneB), "Camera starts when this Mac is awake.");
    system->present = false;
    EXPECT_EQ(area->cameraBlockReason(phoneA), area->state().extensionMessage);
    EXPECT_EQ(area->state().extensionMessage,
              "Enable the Mac camera once to make Android video available in camera apps.");
    system->present = true;
    sleeping = false;
    switchesOff.clear();

    // A running network camera: the others see who holds it; a cable camera blocks everyone.
    area->startCamera(phoneA);
    ASSERT_EQ(wifiRuns.size(), 1u);
    EXPECT_EQ(area->cameraBlockReason(phoneA), "Camera is starting.");
    EXPECT_EQ(area->cameraBlockReason(phoneB), "Camera is in use by Pixel A.");
    wifiRuns[0]->finish();
    selected = cable;
    area->startUSBCameraNow();
    ASSERT_EQ(cableRuns.size(), 1u);
    EXPECT_EQ(area->cameraBlockReason(phoneB), "Camera is in use over a USB cable.");

    // Asking many times with one answer logs once; short ids are logged whole.
    logged.clear();
    for (int i = 0; i < 5; ++i) area->cameraBlockReason(phoneB);
    area->cameraBlockReason("ab");
    area->cameraBlockReason("ab");
    EXPECT_EQ(logged, (std::vector<std::string>{"start blocked device=ab peer=none"}));
    cableRuns[0]->finish();
    area->cameraBlockReason(phoneB);
    EXPECT_EQ(logged.back(), "start available device=bbbbbbbb peer=sent=true received=true");
}

// A listed phone's camera apps list its own device, not the placeholder: the run's texts name it.
TEST_F(CameraAreaWifi, ARunNamesTheCameraDeviceAPersonFinds) {
    ASSERT_TRUE(area->deliverRoster({{phoneA, "Pixel A"}}));
    auto run = startedWifi(phoneA);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->cameraName, "Pixel A Camera");
    EXPECT_EQ(area->foundCameraName(phoneB), "Tandril Camera");
    EXPECT_EQ(area->foundCameraName(std::nullopt), "Tandril Camera");
}

TEST_F(CameraAreaWifi, NetworkCameraStartsOnceAndItsFinishFreesTheSlot) {
    rows.erase(rows.begin());  // phone A has no row
    auto run = startedWifi(phoneA);
    ASSERT_TRUE(run && run->started);
    EXPECT_EQ(run->peerName, "your Android");
    EXPECT_EQ(run->cameraName, "Tandril Camera") << "an unlisted phone is found as the placeholder";
    EXPECT_EQ(defaults->string(CameraArea::lastDeviceKey), phoneA);
    EXPECT_EQ(count("start requested"), 1);
    EXPECT_TRUE(area->cameraOwnedBy(phoneA));
    EXPECT_TRUE(area->cameraCanStop(phoneA));

    // Messages the run sends travel on the device's channel.
    run->sender(CameraControlMessage{CameraControlMessage::Prepare{run->bindingValue}});
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().first, phoneA);
    EXPECT_EQ(sent.back().second["type"], "camera-prepare");

    // Equal statuses are stored again without a second line.
    run->onState("Connecting");
    run->onState("Connecting");
    run->onState("Capturing");
    EXPECT_EQ(count("state: Connecting"), 1);
    EXPECT_EQ(area->state().cameraMessages.at(phoneA), "Capturing");

    // A second start while it runs never reaches a run; a failed finish marks the device.
    link(phoneB);
    area->startCamera(phoneB);
    EXPECT_EQ(wifiRuns.size(), 1u);
    run->finish(true);
    EXPECT_FALSE(area->wifiCameraRuns());
    EXPECT_TRUE(area->state().cameraFailed.contains(phoneA));
    EXPECT_EQ(count("session ended (failed)"), 1);
    // A late status of the ended run changes nothing.
    run->onState("late");
    EXPECT_EQ(area->state().cameraMessages.at(phoneA), "Capturing");

    // The next admitted start takes the device out of the failed set.
    area->startCamera(phoneA);
    EXPECT_FALSE(area->state().cameraFailed.contains(phoneA));
    ASSERT_EQ(wifiRuns.size(), 2u);
    // The older run's finish leaves the newer one in place.
    run->onFinish();
    EXPECT_TRUE(area->cameraOwnedBy(phoneA));
}

TEST_F(CameraAreaWifi, StartRefusalsLeaveASentenceAndNoRun) {
    makeFails = true;
    link(phoneA);
    area->startCamera(phoneA);
    EXPECT_EQ(area->state().cameraMessages.at(phoneA), "Camera session could not be prepared. Try again.");
    EXPECT_FALSE(area->wifiCameraRuns());

    // A prepare the phone was already sent on this connection is refused by admission: said, and
    // the run is let go.
    makeFails = false;
    auto first = startedWifi(phoneA);
    ASSERT_TRUE(first);
    first->finish();
    nextBinding = first->bindingValue;
    area->startCamera(phoneA);
    EXPECT_EQ(area->state().cameraMessages.at(phoneA), "Camera is busy or this connection needs to be renewed.");
    EXPECT_FALSE(area->wifiCameraRuns());
    EXPECT_FALSE(area->cameraOwnedBy(phoneA));

    // A peer whose channel closed: refused at the block check, nothing changes.
    makeFails = false;
    channelsUp.erase(phoneA);
    wifiRuns.clear();
    area->startCamera(phoneA);
    EXPECT_TRUE(wifiRuns.empty());
}

TEST_F(CameraAreaWifi, SwitchingNeedsCapturingAndTheSecondRevision) {
    auto run = startedWifi(phoneA);
    run->isCapturing = true;
    EXPECT_FALSE(area->cameraCanSwitch(phoneA));  // no manifest: revision 1
    revisions[phoneA] = 2;
    EXPECT_TRUE(area->cameraCanSwitch(phoneA));
    area->switchCamera(phoneA);
    EXPECT_EQ(count("switch requested (Wi-Fi) sent"), 1);
    run->isCapturing = false;
    EXPECT_FALSE(area->cameraCanSwitch(phoneA));
}

TEST_F(CameraAreaWifi, CameraMessagesOfAChannel) {
    channelsUp.insert(phoneA);
    const auto channel = Uuid::random();
    area->channelAdmitted(phoneA, channel, false);
    const auto capabilities = CameraControlMessage{CameraControlMessage::Capabilities{}}.encoded(CameraControlRole::android);

    // Another channel's payload is dropped; the phone's first capabilities are answered once.
    area->receive(phoneA, Uuid::random(), capabilities);
    EXPECT_TRUE(sent.empty());
    area->receive(phoneA, channel, capabilities);
    area->receive(phoneA, channel, capabilities);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].second["type"], "camera-capabilities");
    EXPECT_TRUE(supported.at(phoneA));
    EXPECT_EQ(rosterPublishes, 2);

    // Other messages reach the running session.
    area->startCamera(phoneA);
    auto run = wifiRuns.at(0);
    const auto ready = CameraControlMessage{CameraControlMessage::Ready{run->bindingValue}}.encoded(CameraControlRole::android);
    area->receive(phoneA, channel, ready);
    ASSERT_EQ(run->received.size(), 1u);

    // An unreadable one disables the channel, says so and fails the session with code 8.
    const std::string garbage = "{\"type\":\"camera-ready\",\"extra\":1}";
    area->receive(phoneA, channel, ByteView(reinterpret_cast<const std::uint8_t*>(garbage.data()), garbage.size()));
    EXPECT_EQ(count("rx rejected invalid"), 1);
    EXPECT_FALSE(supported.at(phoneA));
    EXPECT_EQ(area->state().cameraMessages.at(phoneA),
              "Camera is unavailable on this connection. Update both devices and reconnect.");
    EXPECT_EQ(run->fails, (std::vector<std::pair<std::uint8_t, bool>>{{8, true}}));
    // Later capabilities no longer enable it.
    area->receive(phoneA, channel, capabilities);
    EXPECT_FALSE(supported.at(phoneA));

    // A cable's link has no camera exchange.
    area->channelAdmitted(phoneB, Uuid::random(), true);
    EXPECT_EQ(area->peer(phoneB), nullptr);
}

TEST_F(CameraAreaWifi, SwitchOffStopsOnlyThatPhonesCameras) {
    // An on-demand network camera of A: stopped with reason 1 and its demand flags cleared.
    auto run = startedWifi(phoneA);
    area->state().autoStarted = true;
    area->state().viewersGoneAt = 3.0;
    area->state().cameraMessages[phoneA] = "Capturing";
    area->stopCameraSessions(phoneA);
    EXPECT_EQ(run->stops, (std::vector<std::pair<std::uint8_t, bool>>{{1, true}}));
    EXPECT_TRUE(area->cameraOwnedBy(phoneA)) << "held until it finishes";
    EXPECT_FALSE(area->cameraCanStop(phoneA)) << "a camera already stopping offers no stop";
    EXPECT_FALSE(area->state().autoStarted);
    EXPECT_FALSE(area->state().viewersGoneAt);
    EXPECT_FALSE(area->state().cameraMessages.contains(phoneA));
    run->finish();

    // A cable camera runs for the cable A owns: B's switch leaves it, A's stops it.
    selected = cable;
    area->startUSBCameraNow();
    ASSERT_EQ(cableRuns.size(), 1u);
    area->stopCameraSessions(phoneB);
    EXPECT_TRUE(cableRuns[0]->stops.empty());
    area->stopCameraSessions(phoneA);
    EXPECT_EQ(cableRuns[0]->stops,
              (std::vector<std::string>{"Camera is off. It turns on when a camera app picks Pixel A Camera."}));
    EXPECT_EQ(cableRuns[0]->cameraName, "Pixel A Camera");
}

TEST_F(CameraAreaWifi, RosterListsLinkedPhonesWithTheirSwitchOn) {
    rows["cccc"] = row("   ", true, false);  // no camera support, but linked by cable
    channels.cableLinkedIDs.insert("cccc");
    rows["dddd"] = row("Gone", false, true);  // not available
    for (const auto& id : {phoneA, phoneB, std::string("cccc"), std::string("dddd")}) channelsUp.insert(id);
    switchesOff.insert(phoneB);
    const auto entries = area->rosterEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].key, phoneA);
    EXPECT_EQ(entries[1].key, "cccc");
    EXPECT_EQ(area->cameraListName("cccc"), "Android Camera");
    EXPECT_EQ(area->cameraListName(phoneA), "Pixel A Camera");
}

}  // namespace
}  // namespace tandril::test
