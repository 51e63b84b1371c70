// Device permissions and camera switches through the model, with a phone on a real control
// channel on loopback.
#include "OrchestrationFixture.h"
#include "app/files/ManagedFilesSession.h"
#include "app/views/BridgeModelMenuSource.h"

namespace tandril::orchestration_test {
namespace {

using P = PermissionID;
using S = PermissionState;

Json report(Json permissions) {
    return {{"type", "device-permissions"}, {"version", 1}, {"permissions", std::move(permissions)}};
}

struct DevicePermissions : LinkedPhoneFixture {
    // Everything of these types the phone has received up to now.
    std::vector<Json> received(std::vector<std::string> types) {
        refreshLink(*channel);
        std::vector<Json> out;
        while (auto m = nextOf(*channel, types, 0.2)) out.push_back(*m);
        return out;
    }

    static std::size_t count(const std::string& text, const std::string& line) {
        std::size_t n = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    }
};

TEST_F(DevicePermissions, RefusedReportsChangeNothingAndAValidOneMergesOverThisComputer) {
    Json tooMany = Json::object();
    for (int i = 0; i < 65; ++i) tooMany["x." + std::to_string(i)] = "allowed";
    auto version2 = report({{"android.camera", "allowed"}});
    version2["version"] = 2;
    phoneSends(*channel, report(tooMany));
    phoneSends(*channel, version2);
    phoneSends(*channel, report({{"android.camera", "allowed"}, {"android.audio", "granted"}}));
    EXPECT_TRUE(model->devicePermissions().state().permissionCapable.empty());
    EXPECT_TRUE(model->devicePermissions().state().devicePermissions->empty());
    EXPECT_FALSE(model->devicePermissions().canOpenOnDevice(fp, std::nullopt));

    int changes = 0;
    auto watch = model->devicePermissions().state().devicePermissions.observe([&](const auto&) { ++changes; });
    auto valid = report({{"mac.screen-recording", "needed"},
                         {"android.camera", "allowed"},
                         {"android.messages", "needed"},
                         {"android.future", "allowed"}});
    valid["cameraStartsWithoutAsking"] = true;
    phoneSends(*channel, valid);
    phoneSends(*channel, valid);
    EXPECT_EQ(changes, 1) << "an identical report publishes nothing";
    EXPECT_TRUE(model->devicePermissions().state().permissionCapable.count(fp));
    EXPECT_EQ(model->devicePermissions().state().devicePermissions->at(fp),
              (PermissionStates{{P::androidCamera, S::allowed}, {P::androidMessages, S::needed}}));

    const auto states = model->devicePermissions().permissionStates(fp, std::nullopt);
    EXPECT_EQ(states.at(P::macScreenRecording), S::allowed) << "a device never sets this computer's states";
    EXPECT_EQ(states.at(P::androidCamera), S::allowed);
    EXPECT_EQ(states.size(), 7u);
    EXPECT_EQ(model->devicePermissions().permissionStates(std::nullopt, std::string("u1")), model->devicePermissions().macSetup().states.get())
        << "a cable without an owner has only this computer's states";
    cable.owners["u1"] = fp;
    EXPECT_EQ(model->devicePermissions().permissionStates(std::nullopt, std::string("u1")), states);

    // Readiness: from the flag and the camera state; a report without the flag keeps it.
    EXPECT_EQ(model->devicePermissions().state().cameraPhoneReadiness.get().at(fp), CameraReadiness::automatic);
    phoneSends(*channel, report({{"android.camera", "needed"}}));
    EXPECT_EQ(model->devicePermissions().state().cameraPhoneReadiness.get().at(fp), CameraReadiness::automatic);
    auto noCamera = report(Json::object());
    noCamera["cameraStartsWithoutAsking"] = true;
    phoneSends(*channel, noCamera);
    EXPECT_EQ(model->devicePermissions().state().cameraPhoneReadiness.get().at(fp), CameraReadiness::needsTap);
    const auto text = log();
    EXPECT_EQ(count(text, "[camera] device=" + fp.substr(0, 8) + " camera readiness: auto"), 1u);
    EXPECT_EQ(count(text, "[camera] device=" + fp.substr(0, 8) + " camera readiness: needsTap"), 1u);

    model->devicePermissions().setCameraReadiness("abcde", CameraReadiness::needsTap);
    model->devicePermissions().setCameraReadiness("abcde", CameraReadiness::needsTap);
    EXPECT_EQ(count(log(), "[camera] device=abcde camera readiness: needsTap"), 1u);
}

TEST_F(DevicePermissions, OnlyADeviceThatReportedIsAskedAgainOrAskedToOpenASetting) {
    model->devicePermissions().refresh();
    model->devicePermissions().openOnAndroid(P::androidAllFiles, fp, std::nullopt);
    EXPECT_TRUE(received({"device-permissions-request", "open-permission"}).empty());

    phoneSends(*channel, report(Json::object()));
    EXPECT_TRUE(model->devicePermissions().canOpenOnDevice(fp, std::nullopt));
    EXPECT_FALSE(model->devicePermissions().canOpenOnDevice(std::nullopt, std::string("u1")));
    model->devicePermissions().refresh();
    model->devicePermissions().openOnAndroid(P::macAccessibility, fp, std::nullopt);
    model->devicePermissions().openOnAndroid(P::androidAllFiles, std::nullopt, std::string("u1"));  // no cable channel
    model->devicePermissions().openOnAndroid(P::androidAllFiles, fp, std::string("u1"));
    EXPECT_EQ(received({"device-permissions-request", "open-permission"}),
              (std::vector<Json>{{{"type", "device-permissions-request"}, {"version", 1}},
                                 {{"type", "open-permission"}, {"version", 1}, {"permission", "android.all-files"}}}));
}

TEST_F(DevicePermissions, TheCompatibilityLayerAsksTheMergedStates) {
    center->settings.authorizationStatus = notify::AuthorizationStatus::authorized;
    model->wirePermissions();
    auto* c = model->peerCompatibility().state().permissions;
    ASSERT_TRUE(c);
    using F = AppCompatibility::Feature;
    EXPECT_FALSE(c->capable(fp));
    EXPECT_FALSE(c->allowed(fp, "androidCamera")) << "a permission never reported is not allowed";
    EXPECT_TRUE(c->allowed(fp, "macLocalNetwork"));
    EXPECT_FALSE(c->blocks(F::notifications, fp));
    phoneSends(*channel, report({{"android.camera", "allowed"}, {"android.notification-access", "needed"}}));
    EXPECT_TRUE(c->capable(fp));
    EXPECT_TRUE(c->allowed(fp, "androidCamera"));
    EXPECT_TRUE(c->blocks(F::notifications, fp));
    EXPECT_FALSE(c->blocks(F::managedFiles, fp));
}

// A paired phone has a camera switch of its own from the start, off and stored; the device rows
// settling again write nothing more.
TEST_F(DevicePermissions, APairedPhoneHasItsCameraSwitchOffAndStored) {
    ASSERT_TRUE(defaults->object(CameraSwitches::byDeviceKey));
    EXPECT_EQ(*defaults->object(CameraSwitches::byDeviceKey), Json({{fp, false}}));
    EXPECT_FALSE(model->devicePermissions().switchOn(fp));
    const auto stored = test::readFile(FileDefaultsStore().fileFor(defaults->domain()));
    model->devices().reconcile();
    EXPECT_EQ(test::readFile(FileDefaultsStore().fileFor(defaults->domain())), stored);
}

TEST_F(DevicePermissions, ASwitchChangedWhileThePhoneWasAwayIsAnsweredOnTheReportingChannel) {
    CameraSwitchEffect effect;
    model->devicePermissions().changeCameraSwitches(
        [&](CameraSwitches& switches, UserDefaults* store) { effect = switches.set(fp, true, store); });
    EXPECT_EQ(effect, (CameraSwitchEffect{true, true, false}));
    model->devicePermissions().applyCameraSwitchEffect(fp, effect, true);  // no channel understands camera-switch yet
    EXPECT_EQ(defaults->object(CameraSwitches::byDeviceKey)->at(fp), true);
    EXPECT_EQ(*defaults->object(CameraSwitches::unsyncedKey), Json::array({fp}));

    auto off = report(Json::object());
    off["cameraOn"] = false;
    phoneSends(*channel, off);
    EXPECT_EQ(received({"camera-switch"}), (std::vector<Json>{{{"type", "camera-switch"}, {"version", 1}, {"on", true}}}));
    EXPECT_TRUE(model->devicePermissions().cameraSwitches().speaksSwitch(model->controlChannels().state().current.at(fp)->id()));
    EXPECT_EQ(*defaults->object(CameraSwitches::unsyncedKey), Json::array());

    // Sending off: nothing goes out even when the effect has a value; sending on: it does.
    model->devicePermissions().applyCameraSwitchEffect(fp, {false, false, false}, false);
    model->devicePermissions().sendCameraSwitch(fp, false);
    EXPECT_EQ(received({"camera-switch"}), (std::vector<Json>{{{"type", "camera-switch"}, {"version", 1}, {"on", false}}}));
}

// A switch change the phone never confirmed before its link went is told on its next link, and
// forgetting the phone forgets its switch.
TEST_F(DevicePermissions, ASwitchChangeALostLinkNeverConfirmedIsToldOnTheNextAndForgettingDropsIt) {
    auto off = report(Json::object());
    off["cameraOn"] = false;
    phoneSends(*channel, off);
    const auto id = model->controlChannels().state().current.at(fp)->id();
    ASSERT_TRUE(model->devicePermissions().cameraSwitches().speaksSwitch(id));
    model->setCameraSwitch(fp, true);
    EXPECT_EQ(received({"camera-switch"}).size(), 1u);
    channel->stopReading();
    ASSERT_TRUE(main.runUntil([&] { return model->controlChannels().state().current.empty(); }, 15));
    EXPECT_FALSE(model->devicePermissions().cameraSwitches().speaksSwitch(id)) << "the lost channel still counts";
    EXPECT_EQ(defaults->object(CameraSwitches::unsyncedKey), Json::array({fp}));

    channel = link(phone);
    ASSERT_TRUE(channel);
    phoneSends(*channel, off);
    EXPECT_EQ(received({"camera-switch"}), (std::vector<Json>{{{"type", "camera-switch"}, {"version", 1}, {"on", true}}}));
    EXPECT_TRUE(model->devicePermissions().switchOn(fp));

    model->devices().forget(fp);
    main.drain();
    // Gone, or the off switch of a phone newly known while the pairing lets go of it.
    EXPECT_FALSE(model->devicePermissions().switchOn(fp));
    EXPECT_FALSE(defaults->object(CameraSwitches::byDeviceKey)->value(fp, false));
}

TEST_F(DevicePermissions, AllFilesAccessReachesTheFilesBrowserOnEveryValidReport) {
    phoneSends(*channel, {{"type", "file-manager-capabilities"}, {"version", 1}});
    ASSERT_TRUE(row(fp) && row(fp)->fileManagerSupported);
    model->deviceFiles().openNetwork(fp);
    const auto session = model->deviceFiles().state().managed.at(fp);
    // The phone has not granted its storage yet.
    auto request = nextOf(*channel, {"file-manager-request"});
    ASSERT_TRUE(request);
    phoneSends(*channel, {{"type", "file-manager-response"}, {"id", request->value("id", "")}, {"state", "permission-required"}});
    ASSERT_TRUE(main.runUntil([&] { return *session->folderGrantNeeded && !*session->loading; }, 15));

    phoneSends(*channel, report({{"android.all-files", "needed"}}));
    EXPECT_TRUE(received({"file-manager-request"}).empty()) << "still not allowed: no refresh";
    // The browser's button opens the setting on the phone, over the link the browser reads through.
    session->requestAllFilesAccess();
    const auto opened = nextOf(*channel, {"open-permission"});
    ASSERT_TRUE(opened) << "the browser's All Files Access button asked the phone nothing";
    EXPECT_EQ(opened->value("permission", ""), "android.all-files");
    phoneSends(*channel, report({{"android.all-files", "allowed"}}));
    auto refreshed = received({"file-manager-request"});
    ASSERT_EQ(refreshed.size(), 1u);
    EXPECT_EQ(refreshed.front().value("op", ""), "list");

    // The phone still refuses; the same report again, which publishes nothing, refreshes again.
    phoneSends(*channel, {{"type", "file-manager-response"}, {"id", refreshed.front().value("id", "")}, {"state", "permission-required"}});
    ASSERT_TRUE(main.runUntil([&] { return *session->folderGrantNeeded && !*session->loading; }, 15));
    int changes = 0;
    auto watch = model->devicePermissions().state().devicePermissions.observe([&](const auto&) { ++changes; });
    phoneSends(*channel, report({{"android.all-files", "allowed"}}));
    EXPECT_EQ(changes, 0);
    refreshed = received({"file-manager-request"});
    ASSERT_EQ(refreshed.size(), 1u);
    EXPECT_EQ(refreshed.front().value("op", ""), "list");
}

TEST_F(DevicePermissions, SetupFollowsTheLinkedPhoneAndThePermissionsPageListsIt) {
    auto& setup = model->devicePermissions().macSetup();
    setup.refresh();
    ASSERT_TRUE(setup.device.get());
    EXPECT_EQ(setup.device.get()->networkID, fp);
    EXPECT_FALSE(setup.device.get()->usbID);
    EXPECT_FALSE(setup.androidReachable()) << "no report yet";

    phoneSends(*channel, report({{"android.input", "needed"}, {"android.all-files", "needed"}, {"android.camera", "needed"}}));
    EXPECT_TRUE(setup.androidReachable());
    EXPECT_EQ(setup.androidNeeded(), (std::vector<PermissionID>{P::androidInput, P::androidAllFiles}));
    setup.showOnAndroid(P::androidAllFiles);
    const auto opened = nextOf(*channel, {"open-permission"});
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->value("permission", ""), "android.all-files");

    const auto devices = model->permissionDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].networkID, fp);
    EXPECT_EQ(model->permissionDeviceStatus(devices[0]), "Connected over Wi‑Fi");
    EXPECT_EQ(model->outstandingPermissions(devices[0]), 2);
    EXPECT_EQ(model->outstandingPermissions(), 2) << "this computer has no local network permission to ask";
    // The pairing item is done: the model lists a device.
    for (const auto& item : setup.items.get()) {
        if (item.step == MacSetup::Step::pair) {
            EXPECT_TRUE(item.done);
        }
    }
}

// The device menu names, for each feature, the first permission that blocks it and the first it
// suggests, from this computer's states and the phone's report; its Open button asks the phone for
// the permission it names, and a name the menu does not know asks for nothing.
TEST_F(DevicePermissions, TheMenuNamesEachFeaturesMissingPermissionAndOpensItOnThePhone) {
    using F = MenuPermissionFeature;
    Json everything = Json::object();
    for (const auto* name : {"android.input", "android.all-files", "android.camera", "android.notification-access",
                             "android.post-notifications", "android.screen-sharing", "android.audio", "android.keyboard",
                             "android.messages"})
        everything[name] = "needed";
    phoneSends(*channel, report(everything));
    ASSERT_TRUE(model->devicePermissions().state().permissionCapable.count(fp));
    // This computer's states as its probe would publish them, each one still to grant.
    model->devicePermissions().macSetup().states = PermissionStates{
        {P::macScreenRecording, S::needed}, {P::macAccessibility, S::needed}, {P::macCameraExtension, S::needed},
        {P::macLocalNetwork, S::needed}, {P::macNotifications, S::needed}};

    BridgeModelMenuSource menu(model);
    using Named = std::optional<std::string>;
    struct Case {
        F feature;
        Named required, suggested;
    };
    const std::vector<Case> cases{
        {F::mirrorUSB, std::nullopt, "androidScreenSharing"},
        {F::mirrorWiFi, "macLocalNetwork", "androidScreenSharing"},
        {F::control, "androidInput", "androidKeyboard"},
        {F::split, "androidInput", std::nullopt},
        {F::extend, "macScreenRecording", std::nullopt},
        {F::files, std::nullopt, "androidAllFiles"},
        {F::camera, "androidCamera", std::nullopt},
        {F::notifications, "androidNotificationAccess", std::nullopt},
        {F::flow, "macAccessibility", std::nullopt},
    };
    const auto id = [](const std::optional<DeviceMenuPermission>& p) { return p ? Named(p->id) : std::nullopt; };
    for (const auto& c : cases) {
        const auto gaps = menu.permissionGaps(c.feature, MenuPermissionRoute::wifi, fp, std::nullopt);
        EXPECT_EQ(id(gaps.required), c.required) << "feature " << static_cast<int>(c.feature);
        EXPECT_EQ(id(gaps.suggested), c.suggested) << "feature " << static_cast<int>(c.feature);
    }
    const auto control = menu.permissionGaps(F::control, MenuPermissionRoute::wifi, fp, std::nullopt);
    ASSERT_TRUE(control.required);
    EXPECT_EQ(*control.required, (DeviceMenuPermission{"androidInput", true, "Tandril Input"}));
    const auto flow = menu.permissionGaps(F::flow, MenuPermissionRoute::wifi, fp, std::nullopt).required;
    ASSERT_TRUE(flow);
    EXPECT_FALSE(flow->android) << "this computer's permission";

    menu.openOnAndroid("androidAllFiles", fp, std::nullopt);
    const auto opened = nextOf(*channel, {"open-permission"});
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->value("permission", ""), "android.all-files");
    menu.openOnAndroid("android.all-files", fp, std::nullopt);
    menu.openOnAndroid("allFiles", fp, std::nullopt);
    menu.openOnAndroid("androidCamera", fp, std::nullopt);
    const auto next = nextOf(*channel, {"open-permission"});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->value("permission", ""), "android.camera") << "a name the menu does not use asked the phone for something";
}

}  // namespace
}  // namespace tandril::orchestration_test
