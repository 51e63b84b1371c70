// The phone camera through the model, with a phone on a real control channel on loopback: the
// camera capabilities answered and the row marked, a camera run whose messages reach the phone,
// an unreadable camera message ending it with code 8, and the link's end stopping the camera.
#include "OrchestrationFixture.h"
#include "app/camera/area/CameraAreaTwins.h"
#include "app/views/BridgeModelMenuSource.h"

namespace tandril::orchestration_test {
namespace {

struct ModelCamera : LinkedPhoneFixture {
    std::shared_ptr<test::TwinCameraSystem> system = std::make_shared<test::TwinCameraSystem>();
    std::vector<std::shared_ptr<test::TwinWifiRun>> runs;

    void SetUp() override {
        LinkedPhoneFixture::SetUp();
        model->camera().setCameraSystem(system);
        model->devicePermissions().changeCameraSwitches([this](CameraSwitches& switches, UserDefaults* store) { switches.set(fp, true, store); });
        model->camera().setRunMakers(
            [this](const CameraControlChannel& channel, std::function<void(const CameraControlMessage&)> send) {
                auto run = std::make_shared<test::TwinWifiRun>();
                run->channelValue = channel;
                run->sender = std::move(send);
                runs.push_back(run);
                return run;
            },
            nullptr, nullptr);
    }
};

TEST_F(ModelCamera, CapabilitiesThenARunOnTheChannelEndedByABadMessageAndByTheLinksEnd) {
    const Json capabilities = CameraControlMessage{CameraControlMessage::Capabilities{}}.json();
    EXPECT_EQ(model->camera().cameraBlockReason(fp),
              std::string("Pixel") + " hasn’t offered its camera on this connection. Disconnect Wi‑Fi and connect again.");
    phoneSends(*channel, capabilities);
    const auto answer = nextOf(*channel, {"camera-capabilities"});
    ASSERT_TRUE(answer);
    ASSERT_TRUE(row(fp));
    EXPECT_TRUE(row(fp)->cameraSupported);
    EXPECT_EQ(model->camera().cameraBlockReason(fp), std::nullopt);

    model->camera().startCamera(fp);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]->peerName, "Pixel");
    runs[0]->sender(CameraControlMessage{CameraControlMessage::Prepare{runs[0]->bindingValue}});
    const auto prepare = nextOf(*channel, {"camera-prepare"});
    ASSERT_TRUE(prepare);
    EXPECT_EQ(prepare->value("generation", 0), 1);
    EXPECT_EQ(model->updateBlocker(), std::optional<std::string>("Camera")) << "an update would not wait for the camera";

    // An unreadable camera message fails the run with code 8, telling the phone.
    phoneSends(*channel, {{"type", "camera-ready"}, {"extra", 1}});
    EXPECT_EQ(runs[0]->fails, (std::vector<std::pair<std::uint8_t, bool>>{{8, true}}));
    EXPECT_FALSE(row(fp)->cameraSupported);
    runs[0]->finish(true);

    // The link's end stops a running camera with code 3.
    const Uuid channelID = model->camera().peer(fp)->channel().id;
    model->camera().channelAdmitted(fp, channelID, false);  // a fresh exchange on the same channel
    phoneSends(*channel, capabilities);
    model->camera().startCamera(fp);
    ASSERT_EQ(runs.size(), 2u);
    channel.reset();
    main.runUntil([&] { return model->controlChannels().state().current.count(fp) == 0; }, 15);
    ASSERT_FALSE(runs[1]->stops.empty());
    EXPECT_EQ(runs[1]->stops.front().first, 3);
}

// The menu's camera row reads "linked" from the phone's control channel, not from a mode running:
// a linked phone with no mode is there for its camera, and one whose link ended is offline.
TEST_F(ModelCamera, TheMenusCameraRowSeesALinkedPhoneWithNoModeRunning) {
    BridgeModelMenuSource menu(model);
    ASSERT_TRUE(row(fp));
    EXPECT_FALSE(row(fp)->connected) << "no mode runs";
    EXPECT_TRUE(menu.phoneCamera(fp).channelUp);
    channel.reset();
    ASSERT_TRUE(main.runUntil([&] { return model->controlChannels().state().current.count(fp) == 0; }, 15));
    EXPECT_FALSE(menu.phoneCamera(fp).channelUp);
}

// An open menu follows the camera as it goes: each state the running camera reports reaches the
// menu at once, not at its next opening.
TEST_F(ModelCamera, TheOpenMenuFollowsTheCamerasStateAsItChanges) {
    BridgeModelMenuSource menu(model);
    int pokes = 0;
    menu.setChanged([&] { ++pokes; });
    phoneSends(*channel, CameraControlMessage{CameraControlMessage::Capabilities{}}.json());
    model->camera().startCamera(fp);
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_TRUE(runs[0]->onState);
    runs[0]->onState("Connecting to the camera on Android\u2026");
    main.drain();
    EXPECT_EQ(menu.phoneCamera(fp).message, std::optional<std::string>("Connecting to the camera on Android\u2026"));
    const int before = pokes;
    runs[0]->onState("Camera is on");
    main.drain();
    EXPECT_GT(pokes, before) << "the menu was not told the camera's state changed";
    EXPECT_EQ(menu.phoneCamera(fp).message, std::optional<std::string>("Camera is on"));
}

// The menu's camera buttons reach the phone's camera: Start makes a run on the phone's channel,
// Switch asks the capturing run to turn to the other camera, Stop ends it as a person's stop; a
// button without a phone does nothing.
TEST_F(ModelCamera, TheMenusCameraButtonsStartSwitchAndStopThePhonesCamera) {
    BridgeModelMenuSource menu(model);
    phoneSends(*channel, CameraControlMessage{CameraControlMessage::Capabilities{}}.json());
    for (const auto command : {CameraCommand::start, CameraCommand::switchCamera, CameraCommand::stop})
        menu.camera(command, std::nullopt);
    EXPECT_TRUE(runs.empty()) << "a camera button without a phone started a camera";

    // The phone's manifest offers the camera revision that can switch cameras.
    phoneSends(*channel, {{"type", "app-compatibility-capabilities"},
                          {"version", 1},
                          {"platform", "android"},
                          {"deviceName", "Pixel"},
                          {"appVersion", "3.0"},
                          {"build", 7},
                          {"control", {{"min", 1}, {"max", 1}}},
                          {"features", {{"camera", {{"min", 2}, {"max", 5}}}}}});
    menu.camera(CameraCommand::start, fp);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0]->started);
    runs[0]->isCapturing = true;
    ASSERT_TRUE(menu.phoneCamera(fp).canSwitch);
    menu.camera(CameraCommand::switchCamera, fp);
    EXPECT_NE(log().find("[camera] switch requested (Wi-Fi) sent"), std::string::npos);
    EXPECT_TRUE(runs[0]->stops.empty()) << "Switch stopped the camera";
    menu.camera(CameraCommand::stop, fp);
    EXPECT_EQ(runs[0]->stops, (std::vector<std::pair<std::uint8_t, bool>>{{1, true}}));
    EXPECT_EQ(runs.size(), 1u);
}

// What the phone reported about starting its camera without a tap reaches the menu's row as said.
TEST_F(ModelCamera, TheMenusCameraRowTellsWhetherThePhoneStartsItWithoutATap) {
    BridgeModelMenuSource menu(model);
    EXPECT_FALSE(menu.phoneCamera(fp).readiness) << "never reported";
    for (const auto& [reported, shown] : std::vector<std::pair<CameraReadiness, DeviceMenuCameraReadiness>>{
             {CameraReadiness::needsTap, DeviceMenuCameraReadiness::needsTap},
             {CameraReadiness::automatic, DeviceMenuCameraReadiness::automatic},
             {CameraReadiness::unknown, DeviceMenuCameraReadiness::unknown}}) {
        model->devicePermissions().setCameraReadiness(fp, reported);
        EXPECT_EQ(menu.phoneCamera(fp).readiness, std::optional(shown)) << static_cast<int>(reported);
    }
}

// The switch of the menu's camera row.
TEST_F(ModelCamera, TurningTheSwitchOffStopsTheRunningCameraAndSettingItAgainChangesNothing) {
    BridgeModelMenuSource menu(model);
    phoneSends(*channel, CameraControlMessage{CameraControlMessage::Capabilities{}}.json());
    model->camera().startCamera(fp);
    ASSERT_EQ(runs.size(), 1u);
    menu.setCameraSwitch(fp, true);  // already on: logged, nothing stops
    EXPECT_TRUE(runs[0]->stops.empty());
    menu.setCameraSwitch(fp, false);
    EXPECT_EQ(runs[0]->stops, (std::vector<std::pair<std::uint8_t, bool>>{{1, true}}));
    EXPECT_FALSE(model->devicePermissions().cameraSwitches().isOn(fp));
    const auto text = log();
    EXPECT_NE(text.find("[camera] device=" + fp.substr(0, 8) + " camera switch on"), std::string::npos);
    EXPECT_NE(text.find("[camera] device=" + fp.substr(0, 8) + " camera switch off"), std::string::npos);
    EXPECT_EQ(model->camera().cameraBlockReason(fp), std::string("Camera is off for Pixel."));
}

TEST_F(ModelCamera, GoingToSleepStopsTheRunningCameraWithReason3) {
    phoneSends(*channel, CameraControlMessage{CameraControlMessage::Capabilities{}}.json());
    model->camera().startCamera(fp);
    ASSERT_EQ(runs.size(), 1u);
    model->sleepWake().systemWillSleep();
    ASSERT_FALSE(runs[0]->stops.empty());
    EXPECT_EQ(runs[0]->stops.front(), (std::pair<std::uint8_t, bool>{3, true}));
}

TEST_F(ModelCamera, TheDeviceListKeepsCameraExchangesOnlyOfKnownDevices) {
    const std::string stranger(64, 'e');  // no longer paired, its exchange left behind
    model->camera().channelAdmitted(stranger, Uuid::random(), false);
    ASSERT_TRUE(model->camera().peer(stranger));
    model->devices().reconcile();
    EXPECT_FALSE(model->camera().peer(stranger));
    EXPECT_TRUE(model->camera().peer(fp));
}

}  // namespace
}  // namespace tandril::orchestration_test
