// The phone camera on the cable base link's camera lane: the model drives the cable tool's test
// build (the real tool over the USB device double) as a child process, the run of a known phone
// that can stream over a lane carries a camera lane, the tool connects it, and the device menu's
// camera starts on it; when the run ends the lane goes with it and the camera waits for the next.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include "CableToolFixture.h"
#include "app/camera/area/CameraAreaTwins.h"
#include "app/compatibility/AppCompatibility.h"
#include "platform/crypto/Crypto.h"

#ifdef CABLE_AGENT_TESTBED

namespace tandril::model_test {
namespace {

using usb_agent::device_double::Companion;

// The cable id the tool reports for a serial.
std::string cableOf(const std::string& serial) {
    const crypto::Digest digest = crypto::sha256(asBytes(serial));
    return toHex(ByteView(digest.data(), 16));
}

// What the phone told this computer once: it streams its camera at revision 3, over a lane.
std::string manifest() {
    return Json{{"type", "app-compatibility-capabilities"},
                {"version", 1},
                {"platform", "android"},
                {"deviceName", "Pixel 8"},
                {"appVersion", "3.0"},
                {"build", 7},
                {"control", {{"min", 1}, {"max", 1}}},
                {"features", {{"camera", {{"min", 1}, {"max", 3}}}, {"cable-base-link", {{"min", 1}, {"max", 1}}}}}}
        .dump();
}

struct CableCamera : CableToolFixture {
    CableCamera() : CableToolFixture("cable-camera") {}
    std::shared_ptr<test::TwinCameraSystem> system = std::make_shared<test::TwinCameraSystem>();
    std::vector<std::shared_ptr<CameraLaneHandle>> laneRuns;  // the lane each lane camera was given
    std::vector<std::shared_ptr<test::TwinCableRun>> runs;
};

TEST_F(CableCamera, AKnownPhonesBaseLinkCarriesACameraLaneTheCameraStartsOnAndItsEndLeavesTheCameraWaiting) {
    const auto phone = trust("Pixel 8");
    const std::string fp = phone.fingerprint();
    const std::string cable = cableOf("MODEL-E2E");
    defaults->setObject(std::string(AppCompatibility::rawValue(AppCompatibility::Feature::cableBaseLink)) + "-verified",
                        Json::array({fp}));
    defaults->set("cable-owner." + cable, fp);
    const auto text = manifest();
    defaults->setData(BridgeModel::keptManifestKey(fp),
                      ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    start();
    model->camera().setCameraSystem(system);
    model->camera().setRunMakers(nullptr, nullptr,
                                 [this](const std::shared_ptr<CameraLaneHandle>& lane, const std::optional<std::string>&) {
                                     laneRuns.push_back(lane);
                                     runs.push_back(std::make_shared<test::TwinCableRun>());
                                     return runs.back();
                                 });
    model->setCameraSwitch(fp, true);
    ASSERT_GE(model->cameraRevision(fp), AppCompatibility::cameraLaneRevision);
    startCable();
    ASSERT_EQ(id, cable);

    // The base link's run for the known phone carries the camera lane and its token.
    Companion::Bootstrap boot;
    auto link = nextRun(boot);
    ASSERT_TRUE(link);
    ASSERT_EQ(model->cable().bases.count(id), 1u);
    const auto lane = model->cable().bases.at(id).cameraLane;
    ASSERT_TRUE(lane);
    EXPECT_TRUE(model->camera().laneRegistered(id, lane));
    const auto run = model->cable().listeners->listeners().at(id);
    const auto& arguments = run->arguments();
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), "--camera-port"), arguments.end());
    EXPECT_EQ(arguments.back(), "--mux-v3");
    EXPECT_TRUE(run->tokensWiped());

    // The tool connects the lane with its token once the run is up; the menu's camera starts on it.
    ASSERT_TRUE(main.runUntil([&] { return model->camera().cameraLaneReady(id); }, 20));
    model->selectUSBDevice(id);
    model->camera().startUSBCamera();
    ASSERT_EQ(laneRuns.size(), 1u) << log();
    EXPECT_EQ(laneRuns[0], lane);
    EXPECT_TRUE(runs[0]->started);
    EXPECT_NE(log().find("[camera] camera starts on the cable base link's lane"), std::string::npos);
    // The camera on the lane leaves the cable to the base link.
    EXPECT_FALSE(model->camera().cameraHolds(id));
    EXPECT_EQ(model->cable().bases.count(id), 1u);

    // Unplugged: the run ends, its lane closes, and the camera waits for the cable's next lane.
    unplug();
    ::shutdown(link->fd(), SHUT_RDWR);
    link.reset();
    ASSERT_TRUE(main.runUntil([&] { return model->cable().bases.empty(); }, 20));
    EXPECT_FALSE(model->camera().laneRegistered(id, lane));
    EXPECT_FALSE(lane->isReady());
    ASSERT_TRUE(model->camera().state().pendingLaneCamera);
    EXPECT_EQ(model->camera().state().pendingLaneCamera->id, id);
    runs[0]->finish();
    EXPECT_FALSE(model->camera().usbCameraOwned());
    ASSERT_TRUE(main.runUntil([&] { return model->cable().devices->empty(); }, 20));
    model->quit();
}

}  // namespace
}  // namespace tandril::model_test

#endif
