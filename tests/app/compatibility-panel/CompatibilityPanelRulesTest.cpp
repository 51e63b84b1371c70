// The compatibility panel's rules: every feature's title, the heading and explanation for each
// state of the model, when the install steps show, build texts and each side's status.
#include <gtest/gtest.h>

#include "app/compatibility-panel/CompatibilityPanelRules.h"

namespace tandril::compatibility_panel {
namespace compatibility_panel_rules_test {

using AppCompatibility::Feature;
using Kind = Resolution::Kind;
using AppCompatibilityPolicy::Target;

TEST(CompatibilityPanelRules, FeatureTitlesAndWireNames) {
    const struct {
        Feature feature;
        const char* wire;
        const char* title;
    } cases[] = {
        {AppCompatibility::Feature::managedFiles, "managed-files", "Files"},
        {AppCompatibility::Feature::fileTransfer, "file-transfer", "File Transfer"},
        {AppCompatibility::Feature::mirror, "mirror", "Mirror"},
        {AppCompatibility::Feature::externalDisplay, "external-display", "External Display"},
        {AppCompatibility::Feature::camera, "camera", "Camera"},
        {AppCompatibility::Feature::notifications, "notifications", "Notifications"},
        {AppCompatibility::Feature::sessionRequest, "session-request", "Start from Android"},
        {AppCompatibility::Feature::usbControl, "usb-control", "USB Connection"},
        {AppCompatibility::Feature::flowComposition, "flow-composition", "Duzu Live Typing"},
        {AppCompatibility::Feature::flowClipboard, "flow-clipboard", "Duzu Clipboard"},
        {AppCompatibility::Feature::flowCopySelection, "flow-copy-selection", "Duzu Copy from Android"},
        {AppCompatibility::Feature::flowSensitiveFields, "flow-sensitive-fields", "Duzu Password Fields"},
        {AppCompatibility::Feature::notificationConversations, "notification-conversations", "Messages from Any App"},
        {AppCompatibility::Feature::notificationAppChoice, "notification-app-choice", "Choose Apps on the Phone"},
        {AppCompatibility::Feature::macDisplayScale, "mac-display-scale", "Recommended Display Zoom"},
        {AppCompatibility::Feature::displaySizeRange, "display-size-range", "External Display Sizes"},
        {AppCompatibility::Feature::flowDeviceEdges, "flow-device-edges", "Duzu Between Devices"},
        {AppCompatibility::Feature::flowScrollPoints, "flow-scroll-points", "Duzu Smooth Scrolling"},
        {AppCompatibility::Feature::flowSound, "flow-sound", "Duzu Sound over Wi-Fi"},
        {AppCompatibility::Feature::displayLiveness, "display-liveness", "External Display Connection Check"},
        {AppCompatibility::Feature::flowTypingContinues, "flow-typing-continues", "Duzu Typing Keeps Going"},
        {AppCompatibility::Feature::soundLane, "sound-lane", "Duzu Sound over the Cable"},
        {AppCompatibility::Feature::micLane, "mic-lane", "Phone Microphone over the Cable"},
        {AppCompatibility::Feature::cableBaseLink, "cable-base-link", "Messages and Calls over the Cable"},
        {AppCompatibility::Feature::notificationCodes, "notification-codes", "Copy Code from Texts and Notifications"},
        {AppCompatibility::Feature::displayReplacesEnded, "display-replaces-ended", "External Display Moves to the Cable"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppCompatibility::rawValue(c.feature), c.wire);
        EXPECT_EQ(AppCompatibility::title(c.feature), c.title) << c.wire;
    }
}

AppCompatibility::Manifest manifest() {
    return {AppCompatibility::Endpoint{}, 1, *AppCompatibility::RevisionRange::make(1, 1), {}};
}

AppCompatibilityPolicy::Update update(Target target) {
    AppCompatibilityPolicy::Update u;
    u.target = target;
    u.endpoint.deviceName = "Studio";
    u.endpoint.platform = AppCompatibility::Platform::mac;
    return u;
}

PanelFacts facts(std::optional<Check> check, bool requested, bool ready, Resolution resolution) {
    PanelFacts f;
    f.title = "Files";
    f.peer = "Pixel 8";
    f.target = resolution.update ? "Studio" : "Pixel 8";
    f.check = check;
    f.requestedCheck = requested;
    f.ready = ready;
    f.resolution = std::move(resolution);
    return f;
}

TEST(CompatibilityPanelRules, HeadingAndExplanationByFirstMatchingRow) {
    const PanelWords rows[] = {
    // row 1
    {"Checking Pixel 8…", "Checking the connected app’s feature support."},
    // row 2
    {"Couldn’t Check Files Support", "We didn’t receive a fresh support report. Open Tandril on Pixel 8, then choose Check Again."},
    // row 3
    {"Reconnect Pixel 8", "Open Tandril on Pixel 8, reconnect the same device, then choose Check Again."},
    // row 4
    {"Files is ready", "Pixel 8 now supports it."},
    // row 5
    {"Files is ready", "Pixel 8 supports Files."},
    // row 6
    {"Still needs an update for Files", "Files needs a newer Tandril on Studio."},
    // row 7
    {"Update Tandril on Studio", "Files needs a newer Tandril on Studio."},
    // row 8
    {"Reconnect Pixel 8", "Open Tandril on Pixel 8, reconnect the same device, then choose Check Again."},
    // row 9
    {"Check Files Support", "The apps support compatible versions of Files. Check its setup and permissions before trying it."},
    // row 10
    {"Check Files Permissions", "Review the permissions for Files in Device Settings."},
    // row 11
    {"Files is paused", "External Display is paused while we verify that it preserves your Mac monitors’ color and display settings. Updating does not enable it."},
    // row 12
    {"Check Files Support", "This device does not currently provide the hardware needed for Files."},
    // row 13
    {"Check Files Support", "We can’t check which features this Tandril supports. Updating may help."},
    };
    const auto compatible = Resolution::compatible(1);
    const auto needs = Resolution::needs(update(Target::local));
    const struct {
        PanelFacts facts;
        int row;
        bool steps;
    } cases[] = {
        {facts(Check::checking, false, true, compatible), 1, false},
        {facts(Check::checking, true, false, needs), 1, true},  // checking wins over an update
        {facts(Check::unknown, true, false, Resolution::of(Kind::notAdvertised)), 2, true},
        {facts(Check::unknown, false, false, Resolution::of(Kind::notAdvertised)), 13, true},  // not asked: falls through
        {facts(Check::reconnectRequired, false, false, compatible), 3, true},
        {facts(Check::checked, true, true, compatible), 4, false},
        {facts(Check::checked, false, true, compatible), 5, false},
        {facts(std::nullopt, true, true, compatible), 5, false},
        {facts(Check::checked, true, false, needs), 6, true},
        {facts(std::nullopt, false, false, needs), 7, true},
        {facts(Check::checked, false, false, needs), 7, true},
        {facts(std::nullopt, false, false, Resolution::of(Kind::reconnect)), 8, false},
        {facts(std::nullopt, false, false, Resolution::compatible(2)), 9, true},
        {facts(Check::checked, true, false, compatible), 9, true},  // checked outside rows 4 and 6
        {facts(std::nullopt, false, false, Resolution::of(Kind::permissionRequired)), 10, false},
        {facts(std::nullopt, false, false, Resolution::of(Kind::disabled)), 11, false},
        {facts(std::nullopt, false, false, Resolution::of(Kind::hardwareUnavailable)), 12, true},
        {facts(std::nullopt, false, false, Resolution::of(Kind::checking)), 13, true},
        {facts(std::nullopt, false, false, Resolution::of(Kind::notAdvertised)), 13, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(panelWords(c.facts), rows[c.row - 1]) << "row " << c.row;
        EXPECT_EQ(showsInstallSteps(c.facts), c.steps) << "row " << c.row;
    }
}

TEST(CompatibilityPanelRules, InstallStepsNameTheTarget) {
    EXPECT_EQ(installSteps("Studio"), (std::vector<std::string>{"Install Tandril on Studio the same way you installed it before.", "Open Tandril on Studio.", "Choose Check Again."}));
}

TEST(CompatibilityPanelRules, BuildAndDeviceNames) {
    auto m = manifest();
    m.endpoint.appVersion = "2.4";
    m.build = 318;
    EXPECT_EQ(build(m), "Build 2.4 (318)");
    m.endpoint.appVersion.reset();
    EXPECT_EQ(build(m), "Build Unknown (318)");
    AppCompatibility::Endpoint mac{AppCompatibility::Platform::mac, "SM-S918B", "1"};
    EXPECT_EQ(deviceName(mac), "SM-S918B");  // a desktop's name is shown as sent
}

TEST(CompatibilityPanelRules, EndpointStatus) {
    auto listing = manifest();
    listing.features.emplace(std::string(AppCompatibility::rawValue(Feature::camera)), AppCompatibility::macRevisions(Feature::camera));
    const auto needsPeer = Resolution::needs(update(Target::peer));
    EXPECT_EQ(endpointStatus(Target::peer, Feature::camera, needsPeer, listing), "Needs an update for Camera");
    EXPECT_EQ(endpointStatus(Target::local, Feature::camera, needsPeer, listing), "Supports Camera");
    EXPECT_EQ(endpointStatus(Target::local, Feature::managedFiles, Resolution::compatible(1), listing), "Support unknown");
    EXPECT_EQ(endpointStatus(Target::local, Feature::camera, Resolution::compatible(1), std::nullopt), "Support unknown");
}

}  // namespace compatibility_panel_rules_test
}  // namespace tandril::compatibility_panel
