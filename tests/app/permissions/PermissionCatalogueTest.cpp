#include <gtest/gtest.h>

#include "app/permissions/Permission.h"

namespace tandril {
namespace permission_catalogue_test {

using Json = nlohmann::json;
using P = PermissionID;
using S = PermissionState;

TEST(PermissionCatalogue, SidesFollowTheIdentifierAndKeepDeclarationOrder) {
    EXPECT_EQ(allPermissions().size(), 14u);
    EXPECT_EQ(macPermissions(), (std::vector<P>{P::macScreenRecording, P::macAccessibility, P::macCameraExtension,
                                                P::macLocalNetwork, P::macNotifications}));
    EXPECT_EQ(androidPermissions().size(), 9u);
    EXPECT_EQ(androidPermissions().front(), P::androidInput);
    EXPECT_EQ(androidPermissions().back(), P::androidMessages);
    for (auto id : allPermissions()) {
        EXPECT_EQ(permissionFromRaw(rawValue(id)), id);
        EXPECT_EQ(side(id) == PermissionSide::mac, rawValue(id).starts_with("mac."));
    }
    EXPECT_EQ(permissionFromRaw("mac.accessibility"), P::macAccessibility);
    EXPECT_EQ(permissionFromRaw("Mac.accessibility"), std::nullopt);
    EXPECT_EQ(info(P::macLocalNetwork).unlocks, "Find and connect to your Android over Wi\u2011Fi.");
    EXPECT_EQ(info(P::androidCamera).unlocks, "Use the device as this Mac\u2019s camera.");
}

TEST(PermissionCatalogue, BlockingAndSuggestedReportTheFirstUnsatisfiedGroup) {
    struct Case {
        PellionFeature feature;
        PermissionStates states;
        std::optional<P> blocking, suggested;
    } cases[] = {
        {PellionFeature::flow, {{P::macAccessibility, S::unknown}}, std::nullopt, std::nullopt},
        {PellionFeature::extend, {{P::macScreenRecording, S::needed}, {P::macAccessibility, S::needed}},
         P::macScreenRecording, std::nullopt},
        {PellionFeature::extend, {{P::macAccessibility, S::needed}}, P::macAccessibility, std::nullopt},
        {PellionFeature::notifications, {{P::androidNotificationAccess, S::allowed}, {P::macNotifications, S::needed}},
         P::macNotifications, std::nullopt},
        {PellionFeature::mirrorUSB, {{P::androidScreenSharing, S::needed}, {P::androidAudio, S::needed}}, std::nullopt,
         P::androidScreenSharing},
        {PellionFeature::mirrorUSB, {{P::androidAudio, S::needed}}, std::nullopt, P::androidAudio},
        {PellionFeature::control, {{P::androidInput, S::needed}, {P::androidKeyboard, S::needed}}, P::androidInput,
         P::androidKeyboard},
    };
    for (const auto& c : cases) {
        for (auto route : {PermissionRoute::usb, PermissionRoute::wifi}) {
            SCOPED_TRACE(std::string(rawValue(c.feature)));
            EXPECT_EQ(PermissionCenter::blocking(c.feature, route, c.states), c.blocking);
            EXPECT_EQ(PermissionCenter::suggested(c.feature, route, c.states), c.suggested);
        }
    }
    for (auto feature : allPellionFeatures()) {
        EXPECT_EQ(PermissionCenter::blocking(feature, PermissionRoute::wifi, {}), std::nullopt);
        EXPECT_EQ(PermissionCenter::suggested(feature, PermissionRoute::usb, {}), std::nullopt);
    }
}

TEST(PermissionCatalogue, OutstandingHoldsOnlyEssentialNeededPermissions) {
    EXPECT_TRUE(PermissionCenter::outstanding({}).empty());
    PermissionStates all;
    for (auto id : allPermissions()) all[id] = S::needed;
    EXPECT_EQ(PermissionCenter::outstanding(all),
              (std::vector<P>{P::macLocalNetwork, P::androidInput, P::androidAllFiles, P::androidPostNotifications}));
}

Json report(Json permissions) {
    return {{"type", "device-permissions"}, {"version", 1}, {"permissions", std::move(permissions)}};
}

TEST(PermissionMessages, DecodeKeepsAndroidStatesAndSkipsTheRest) {
    EXPECT_EQ(PermissionCenter::decode(report(Json::object())), PermissionStates{});
    const auto decoded = PermissionCenter::decode(
        report({{"android.camera", "needed"}, {"mac.accessibility", "allowed"}, {"android.future", "allowed"}}));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, (PermissionStates{{P::androidCamera, S::needed}}));
}

TEST(PermissionMessages, DecodeRefusesTheWholeMessage) {
    Json full = Json::object();
    for (int i = 0; i < 64; ++i) full["x." + std::to_string(i)] = "allowed";
    EXPECT_TRUE(PermissionCenter::decode(report(full)));
    full["android.camera"] = "allowed";  // 65 entries
    auto wrongVersion = report(Json::object());
    wrongVersion["version"] = 2;
    auto stringVersion = report(Json::object());
    stringVersion["version"] = "1";
    auto noVersion = report(Json::object());
    noVersion.erase("version");
    auto wrongType = report(Json::object());
    wrongType["type"] = "device-permission";
    for (const auto& refused : {report(full), wrongVersion, stringVersion, noVersion, wrongType,
                                report({{"android.camera", "allowed"}, {"android.audio", true}}),
                                report({{"android.audio", "allowed"}, {"android.camera", "granted"}}),
                                report({{"x.unknown", 1}}), report(Json::array()),
                                Json{{"type", "device-permissions"}, {"version", 1}}}) {
        SCOPED_TRACE(refused.dump());
        EXPECT_EQ(PermissionCenter::decode(refused), std::nullopt);
    }
}

TEST(PermissionMessages, RequestAndOpen) {
    EXPECT_EQ(PermissionCenter::request(), (Json{{"type", "device-permissions-request"}, {"version", 1}}));
    EXPECT_EQ(PermissionCenter::open(P::androidAllFiles),
              (Json{{"type", "open-permission"}, {"version", 1}, {"permission", "android.all-files"}}));
}

TEST(PermissionDestinationTest, NormalisesScopeDeviceAndPermission) {
    using Scope = PermissionDestination::Scope;
    struct Case {
        PermissionDestination given;
        Scope scope;
        std::optional<std::string> device;
        std::optional<P> permission;
    } cases[] = {
        {{Scope::mac, "D", P::androidCamera}, Scope::devices, "D", P::androidCamera},
        {{Scope::devices, "D", P::macAccessibility}, Scope::mac, std::nullopt, P::macAccessibility},
        {{Scope::mac, std::nullopt, P::androidAudio}, Scope::devices, std::nullopt, std::nullopt},
        {{Scope::devices, std::nullopt, std::nullopt}, Scope::devices, std::nullopt, std::nullopt},
        {{Scope::mac, std::nullopt, std::nullopt}, Scope::mac, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.given.scope, c.scope);
        EXPECT_EQ(c.given.deviceID, c.device);
        EXPECT_EQ(c.given.permission, c.permission);
    }
    const PermissionDestination d(Scope::devices, "D", P::androidCamera);
    EXPECT_EQ(d.resolving({"D"}), d);
    EXPECT_EQ(d.resolving({"E"}), PermissionDestination(Scope::devices));
    EXPECT_EQ(PermissionDestination::scopeFromRaw("This Mac"), Scope::mac);
    EXPECT_EQ(PermissionDestination::scopeFromRaw("devices"), std::nullopt);
}

}  // namespace permission_catalogue_test
}  // namespace tandril
