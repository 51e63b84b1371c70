#include "app/views/DeviceMenuState.h"

#include "support/widgets/FakeMenuSource.h"

#include <gtest/gtest.h>

namespace tandril {
namespace {

using test::FakeMenuSource;
using test::phone;
using test::row;
using Feature = MenuPermissionFeature;
using Route = MenuPermissionRoute;

const DeviceMenuPermission screenRecording{"macScreenRecording", false, "Screen Recording"};
const DeviceMenuPermission androidInput{"androidInput", true, "Input Control"};
const DeviceMenuPermission allFiles{"androidAllFiles", true, "All Files Access"};
const DeviceMenuPermission screenSharing{"androidScreenSharing", true, "Screen Sharing"};
const DeviceMenuPermission cameraExtension{"macCameraExtension", false, "Camera Extension"};

// A phone paired on the network ("L1") whose cable ("C1") is plugged in too.
struct Notices : ::testing::Test {
    FakeMenuSource source;
    DeviceMenuState menu{source};
    std::vector<std::string> shown;

    void SetUp() override {
        source.rows = {row("L1", "Ana", true)};
        source.cables = {{"C1", "Ana", true}};
        source.physical = {phone("local:1", "Ana", "L1", std::nullopt, {"C1"})};
        source.owners["C1"] = "L1";
        menu.setShowPermission([this](const std::string& id, const std::optional<std::string>& device) {
            shown.push_back(id + " " + device.value_or("-"));
        });
        menu.setSelectedID("L1");
    }
};

TEST_F(Notices, RequiredWinsOverSuggestedAndEachIsWordedByItsSide) {
    struct Case {
        DeviceMenuPermissionGaps gaps;
        Feature feature;
        std::optional<std::string> text;
        bool blocking;
    };
    for (const auto& c : std::vector<Case>{
             {{screenRecording, androidInput}, Feature::mirrorWiFi, "Needs Screen Recording on this Mac.", true},
             {{androidInput, screenRecording}, Feature::mirrorWiFi, "Needs Input Control on Android.", true},
             {{std::nullopt, androidInput}, Feature::mirrorWiFi, "Works better with Input Control.", false},
             // Screen sharing is never suggested ahead of a session; required, it is.
             {{std::nullopt, screenSharing}, Feature::mirrorWiFi, std::nullopt, false},
             {{screenSharing, std::nullopt}, Feature::mirrorWiFi, "Needs Screen Sharing on Android.", true},
             // All Files Access reads the same whether it blocks or not.
             {{allFiles, std::nullopt}, Feature::files, "Only one shared folder until All Files Access is allowed.", true},
             {{std::nullopt, allFiles}, Feature::files, "Only one shared folder until All Files Access is allowed.", false},
             {{std::nullopt, allFiles}, Feature::notifications, "Works better with All Files Access.", false},
             {{}, Feature::mirrorWiFi, std::nullopt, false},
         }) {
        source.gaps = {{{c.feature, Route::wifi}, c.gaps}};
        const auto notice = menu.notice(c.feature);
        ASSERT_EQ(notice.has_value(), c.text.has_value()) << c.text.value_or("none");
        if (!notice) continue;
        EXPECT_EQ(notice->text, *c.text);
        EXPECT_EQ(notice->blocking, c.blocking) << *c.text;
        EXPECT_FALSE(notice->busy);
    }
}

TEST_F(Notices, TheFixOpensTheSettingsUntilThePhoneHasReportedThenAsksThePhone) {
    // The network id of the entry, and the cable's, go with every ask.
    source.gaps[{Feature::mirrorWiFi, Route::wifi}] = {androidInput, std::nullopt};
    auto notice = menu.notice(Feature::mirrorWiFi);
    ASSERT_TRUE(notice);
    EXPECT_EQ(source.gapsAskedFor.back(), std::make_pair(std::optional<std::string>("L1"), std::optional<std::string>("C1")));
    EXPECT_EQ(notice->fixTitle, "Open Settings");
    notice->fix();
    EXPECT_EQ(shown, (std::vector<std::string>{"androidInput L1"}));  // on that device's settings

    source.androidReported = {"L1"};
    notice = menu.notice(Feature::mirrorWiFi);
    EXPECT_EQ(notice->fixTitle, "Open on Android");
    notice->fix();
    EXPECT_EQ(source.calls.back(), "open on android androidInput L1 C1");

    // A permission of this computer names no device.
    source.gaps[{Feature::mirrorWiFi, Route::wifi}] = {screenRecording, std::nullopt};
    notice = menu.notice(Feature::mirrorWiFi);
    EXPECT_EQ(notice->fixTitle, "Open Settings");
    notice->fix();
    EXPECT_EQ(shown.back(), "macScreenRecording -");
}

TEST_F(Notices, ACableOnlySelectionLooksUpThePhonesReportUnderTheCablesOwner) {
    source.rows.clear();
    source.physical = {phone("usb:C1", "Ana", std::nullopt, std::nullopt, {"C1"})};
    menu.setSelectedID("usb:C1");
    EXPECT_EQ(menu.permissionRoute(), Route::usb);
    source.gaps[{Feature::mirrorUSB, Route::usb}] = {androidInput, std::nullopt};
    source.androidReported = {"L1"};
    const auto notice = menu.notice(Feature::mirrorUSB);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->fixTitle, "Open on Android");
    notice->fix();
    EXPECT_EQ(source.calls.back(), "open on android androidInput - C1");
    // The mode block of a cable asks for the cable's Mirror.
    EXPECT_EQ(menu.modeNotice()->text, "Needs Input Control on Android.");
}

TEST_F(Notices, WhileTheCameraIsRepairedItsNoticeIsTheRepairs) {
    source.gaps[{Feature::camera, Route::wifi}] = {std::nullopt, cameraExtension};
    EXPECT_EQ(menu.notice(Feature::camera)->text, "Works better with Camera Extension.");
    source.host.recovery = {"The camera is being repaired.", "Fixing…", true};
    const auto notice = menu.notice(Feature::camera);
    EXPECT_EQ(notice->text, "The camera is being repaired.");
    EXPECT_TRUE(notice->blocking);  // even though it was only suggested
    EXPECT_EQ(notice->fixTitle, "Fixing…");
    EXPECT_TRUE(notice->busy);
    notice->fix();
    EXPECT_EQ(source.calls.back(), "camera enable");
    // A phase without a button title is no repair notice.
    source.host.recovery = {"The camera is being repaired.", std::nullopt, false};
    EXPECT_EQ(menu.notice(Feature::camera)->fixTitle, "Open Settings");
}

TEST_F(Notices, OnlyANeededUpdateGivesACompatibilityNotice) {
    EXPECT_FALSE(menu.compatibilityNotice(AppCompatibility::Feature::mirror));
    source.updates[{AppCompatibility::Feature::mirror, "L1"}] = "Ana";
    const auto notice = menu.compatibilityNotice(AppCompatibility::Feature::mirror);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text, "Needs a newer Tandril on Ana.");
    EXPECT_TRUE(notice->blocking);
    EXPECT_EQ(notice->fixTitle, "How to Update");
    notice->fix();
    EXPECT_EQ(source.calls.back(), "compatibility help mirror L1");
    // No peer: no notice.
    menu.setSelectedID("offline-usb-files");
    EXPECT_FALSE(menu.compatibilityNotice(AppCompatibility::Feature::mirror));
}

TEST_F(Notices, TheModeBlockAsksTheCompanionOnlyForMirrorAndNothingWhileASessionRuns) {
    source.updates[{AppCompatibility::Feature::mirror, "L1"}] = "Ana";
    EXPECT_EQ(menu.modeNotice()->text, "Needs a newer Tandril on Ana.");
    source.rows[0].mode = BridgeMode::flow;
    EXPECT_FALSE(menu.modeNotice());
    source.gaps[{Feature::flow, Route::wifi}] = {screenRecording, std::nullopt};
    EXPECT_EQ(menu.modeNotice()->text, "Needs Screen Recording on this Mac.");
    source.rows[0].enabled = true;
    EXPECT_FALSE(menu.modeNotice());
}

TEST_F(Notices, RouteNoticesLookUpTheCableFirstAndShowOnlyWhileTheyApply) {
    EXPECT_EQ(menu.noticeRoutes(), (std::vector<std::string>{"usb:C1", "L1"}));
    source.continued = {{"L1", "Continued on Wi\u2011Fi."}};
    source.flowSound = {{"L1", "Sound stays on Android."}};
    EXPECT_FALSE(menu.continuedNotice());  // no session
    source.rows[0].enabled = true;
    source.rows[0].mode = BridgeMode::mirror;
    EXPECT_EQ(menu.continuedNotice(), "Continued on Wi\u2011Fi.");
    source.continued["usb:C1"] = "Continued on the cable.";
    EXPECT_EQ(menu.continuedNotice(), "Continued on the cable.");
    EXPECT_FALSE(menu.flowSoundNotice());  // Mirror, not Duzu
    source.rows[0].mode = BridgeMode::flow;
    EXPECT_EQ(menu.flowSoundNotice(), "Sound stays on Android.");
    source.pending = {"L1"};  // stopping
    EXPECT_FALSE(menu.continuedNotice());
    EXPECT_FALSE(menu.flowSoundNotice());
    source.pending.clear();
    source.paused = {"L1"};
    EXPECT_FALSE(menu.flowSoundNotice());
}

}  // namespace
}  // namespace tandril
