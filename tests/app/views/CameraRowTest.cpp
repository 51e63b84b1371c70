#include "app/views/DeviceMenuState.h"

#include "support/widgets/FakeMenuSource.h"

#include <gtest/gtest.h>

namespace tandril {
namespace {

using test::FakeMenuSource;
using test::phone;
using test::row;
using Kind = DeviceMenuState::CameraControl::Kind;

std::vector<Kind> kinds(const DeviceMenuState::CameraRow& made) {
    std::vector<Kind> out;
    for (const auto& control : made.trailing) out.push_back(control.kind);
    return out;
}

const DeviceMenuState::CameraControl* find(const DeviceMenuState::CameraRow& made, Kind kind) {
    for (const auto& control : made.trailing)
        if (control.kind == kind) return &control;
    return nullptr;
}

// A phone "L1" linked on the network with its camera switched on, listed by camera apps as "Ana".
struct CameraRowTest : ::testing::Test {
    FakeMenuSource source;
    DeviceMenuState menu{source};

    void SetUp() override {
        source.rows = {row("L1", "Ana", true)};
        source.physical = {phone("local:1", "Ana", "L1", std::nullopt)};
        auto& camera = source.cameras["L1"];
        camera.switchOn = true;
        camera.channelUp = true;
        camera.canStart = true;
        camera.listName = "Ana";
        menu.setSelectedID("L1");
    }
};

TEST_F(CameraRowTest, TheDetailFollowsTheSwitchTheLinkAndWhatThePhoneReported) {
    auto& camera = source.cameras["L1"];
    struct Case {
        std::optional<DeviceMenuCameraReadiness> readiness;
        bool available, channelUp;
        std::string detail;
    };
    for (const auto& c : std::vector<Case>{
             {std::nullopt, true, true, "Pick “Ana” in any camera app and this phone’s camera turns on by itself."},
             {DeviceMenuCameraReadiness::unknown, true, true, "Pick “Ana” in any camera app and this phone’s camera turns on by itself."},
             {DeviceMenuCameraReadiness::automatic, true, true, "Ready. Pick “Ana” in any camera app and the camera turns on by itself."},
             {DeviceMenuCameraReadiness::needsTap, true, true, "Needs a tap on the phone. Pick “Ana” in any camera app, then tap Start in Tandril on the phone. Turn on Start without asking there to skip the tap."},
             {DeviceMenuCameraReadiness::automatic, true, false, "Offline. “Ana” appears in camera apps when this phone connects."},
             // An unavailable row is offline even while a channel is up.
             {DeviceMenuCameraReadiness::automatic, false, true, "Offline. “Ana” appears in camera apps when this phone connects."},
         }) {
        camera.readiness = c.readiness;
        camera.channelUp = c.channelUp;
        source.rows[0].available = c.available;
        EXPECT_EQ(menu.cameraDetail(), c.detail);
    }
    // What the camera service says comes first, then why it cannot start, then a missing permission.
    source.gaps[{MenuPermissionFeature::camera, MenuPermissionRoute::wifi}] = {DeviceMenuPermission{"androidCamera", true, "Camera"}, {}};
    EXPECT_EQ(menu.cameraDetail(), "Needs Camera before the camera can start.");
    camera.blockReason = "Another app uses the camera.";
    EXPECT_EQ(menu.cameraDetail(), "Another app uses the camera.");
    camera.message = "The camera stopped.";
    EXPECT_EQ(menu.cameraDetail(), "The camera stopped.");
}

TEST_F(CameraRowTest, TheControlsFitTheMoment) {
    auto& camera = source.cameras["L1"];
    auto made = menu.cameraRow();
    EXPECT_EQ(kinds(made), (std::vector<Kind>{Kind::startCamera, Kind::cameraSwitch}));
    EXPECT_EQ(made.trailing[0].title, "Start Camera");
    EXPECT_TRUE(made.trailing[0].enabled);
    EXPECT_TRUE(made.trailing[1].on);
    EXPECT_EQ(made.trailing[1].deviceID, "L1");

    camera.failed = true;
    EXPECT_EQ(menu.cameraRow().trailing[0].title, "Try Again");
    // A permission missing on Wi‑Fi holds the start back.
    source.gaps[{MenuPermissionFeature::camera, MenuPermissionRoute::wifi}] = {DeviceMenuPermission{"androidCamera", true, "Camera"}, {}};
    EXPECT_FALSE(menu.cameraRow().trailing[0].enabled);
    source.gaps.clear();

    camera.owned = true;
    camera.canStop = false;
    made = menu.cameraRow();
    EXPECT_EQ(kinds(made), (std::vector<Kind>{Kind::stopCamera, Kind::cameraSwitch}));
    EXPECT_FALSE(made.trailing[0].enabled);
    camera.canSwitch = true;
    EXPECT_EQ(kinds(menu.cameraRow()), (std::vector<Kind>{Kind::switchCamera, Kind::stopCamera, Kind::cameraSwitch}));

    // Switched off: the switch alone, the off sentence, and no warnings at all.
    camera.switchOn = false;
    source.gaps[{MenuPermissionFeature::camera, MenuPermissionRoute::wifi}] = {DeviceMenuPermission{"androidCamera", true, "Camera"}, {}};
    made = menu.cameraRow();
    EXPECT_EQ(kinds(made), (std::vector<Kind>{Kind::cameraSwitch}));
    EXPECT_FALSE(made.trailing[0].on);
    EXPECT_EQ(made.detail, "Camera is off for Ana.");
    EXPECT_FALSE(made.notice);

    // Without the virtual camera: its message and the enable button, whatever the switch says; the
    // notice still applies.
    source.host.extensionAvailable = false;
    source.host.extensionMessage = "The virtual camera is missing.";
    made = menu.cameraRow();
    EXPECT_EQ(made.detail, "The virtual camera is missing.");
    EXPECT_EQ(kinds(made), (std::vector<Kind>{Kind::enableMacCamera}));
    EXPECT_EQ(made.trailing[0].title, "Enable Mac Camera…");
    ASSERT_TRUE(made.notice);
    EXPECT_EQ(made.notice->text, "Needs Camera on Android.");
    source.host.recovery = {std::nullopt, "Reopening…", true};
    made = menu.cameraRow();
    EXPECT_EQ(made.trailing[0].title, "Reopening…");
    EXPECT_FALSE(made.trailing[0].enabled);
}

TEST_F(CameraRowTest, ACableOnlyPhoneUsesTheCableCamera) {
    source.rows.clear();
    source.cables = {{"C1", "Ana", true}, {"C2", "Tab", true}};
    source.physical = {phone("usb:C1", "Ana", std::nullopt, std::nullopt, {"C1"})};
    menu.setSelectedID("usb:C1");
    auto made = menu.cameraRow();
    EXPECT_EQ(made.detail, "Pick this phone’s camera in any camera app and it turns on by itself.");
    // No owner: no switch; and nothing to start the camera over.
    EXPECT_EQ(kinds(made), (std::vector<Kind>{Kind::startUSBCamera}));
    EXPECT_FALSE(made.trailing[0].enabled);
    source.host.usbLaneAvailable = true;
    EXPECT_TRUE(menu.cameraRow().trailing[0].enabled);
    source.gaps[{MenuPermissionFeature::camera, MenuPermissionRoute::usb}] = {DeviceMenuPermission{"androidCamera", true, "Camera"}, {}};
    EXPECT_FALSE(menu.cameraRow().trailing[0].enabled);
    source.gaps.clear();

    // Once the cable's owner is known, its switch joins.
    source.owners["C1"] = "L1";
    source.cameras["L1"] = {};
    source.cameras["L1"].switchOn = true;
    EXPECT_EQ(menu.cameraDeviceID(), "L1");
    EXPECT_EQ(kinds(menu.cameraRow()), (std::vector<Kind>{Kind::startUSBCamera, Kind::cameraSwitch}));

    source.host.usbMessage = "The cable camera is starting.";
    source.host.usbOwned = true;
    source.host.activeUSBID = "C2";
    made = menu.cameraRow();
    EXPECT_EQ(made.detail, "The cable camera is starting.");
    EXPECT_EQ(kinds(made), (std::vector<Kind>{Kind::inUse}));
    EXPECT_EQ(made.trailing[0].title, "In use on another device");

    source.host.activeUSBID = "C1";
    source.host.usbCanSwitch = true;
    source.host.usbCanStop = true;
    made = menu.cameraRow();
    EXPECT_EQ(kinds(made), (std::vector<Kind>{Kind::switchUSBCamera, Kind::stopUSBCamera, Kind::cameraSwitch}));
    EXPECT_TRUE(find(made, Kind::stopUSBCamera)->enabled);
}

// An installed virtual camera whose program is coming back (not listed yet, nothing to repair)
// says it is starting and offers nothing to press; once a repair has a step, or nothing is
// installed, the row offers the enable button again, and a listed camera is the phone's as usual.
TEST_F(CameraRowTest, AnInstalledCameraComingBackSaysItIsStartingAndOffersNothing) {
    struct Case {
        const char* what;
        bool available, installed;
        DeviceMenuCameraRecovery recovery;
        std::string detail;
        std::vector<Kind> controls;
    };
    const std::string missing = "The virtual camera is missing.";
    const std::string pick = "Pick “Ana” in any camera app and this phone’s camera turns on by itself.";
    for (const Case& c : std::vector<Case>{
             {"installed, coming back", false, true, {}, "Starting Tandril Camera…", {}},
             {"installed, under repair", false, true, {missing, "Reopening…", false}, missing, {Kind::enableMacCamera}},
             {"not installed", false, false, {}, missing, {Kind::enableMacCamera}},
             {"listed", true, true, {}, pick, {Kind::startCamera, Kind::cameraSwitch}},
         }) {
        SCOPED_TRACE(c.what);
        source.host.extensionAvailable = c.available;
        source.host.extensionInstalled = c.installed;
        source.host.extensionMessage = missing;
        source.host.recovery = c.recovery;
        const auto made = menu.cameraRow();
        EXPECT_EQ(made.detail, c.detail);
        EXPECT_EQ(kinds(made), c.controls);
    }
}

}  // namespace
}  // namespace tandril
