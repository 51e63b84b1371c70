// Peer manifests in the central model, over a real control channel on loopback.
#include <optional>
#include <utility>

#include "app/compatibility/AppCompatibility.h"
#include "app/compatibility/CableFlowFeatures.h"
#include "app/compatibility/FlowChatCompatLog.h"
#include "app/notifications/NativeNotifications.h"
#include "app/model/ModelFixture.h"
#include "app/orchestration/mac-back/MacBackBeacons.h"
#include "app/peer-compatibility/PeerPermissions.h"
#include "app/views/BridgeModelMenuSource.h"
#include "support/areas/FakeCableOrchestration.h"

namespace tandril::model_test {
namespace {

using AppCompatibility::Feature;

Json advertisement(std::int64_t build = 7) {
    auto made = compatibilityCapabilities({{"flow-clipboard", {{"min", 1}, {"max", 1}}},
                                           {"sound-lane", {{"min", 2}, {"max", 2}}},
                                           {"camera", {{"min", 2}, {"max", 5}}}});
    made["build"] = build;
    return made;
}

// The phones' permissions as a test says them: one feature blocked, every phone reporting its
// permissions; the rest as the model's permissions area answers.
struct SaidPermissions final : PeerPermissions {
    PeerPermissions* model = nullptr;
    std::optional<Feature> blocked;
    bool everyPhoneReports = false;

    bool allowed(const std::string& peer, const std::string& permission) override {
        return model && model->allowed(peer, permission);
    }
    bool blocks(Feature feature, const std::string&) override { return blocked == feature; }
    bool capable(const std::string& peer) const override { return everyPhoneReports || (model && model->capable(peer)); }
};

// The model measures its once-a-second limits and the check's deadline on a manual clock, which
// the test moves.
struct CompatibilityFixture : ManualTime, ModelFixture {
    CompatibilityFixture() : ModelFixture(&testClock) {}
    ~CompatibilityFixture() override {
        // The model goes after the said permissions and cables: it gets its own back first.
        if (model && model->peerCompatibility().state().permissions == &said)
            model->peerCompatibility().state().permissions = said.model;
        if (model && cableSideGiven) model->setCables(nullptr);
    }

    // The cables as the test sets them, in place of the model's cable area once given.
    test::FakeCableOrchestration cableSide;
    bool cableSideGiven = false;
    void giveCableSide() {
        model->setCables(&cableSide);
        cableSideGiven = true;
    }

    SaidPermissions said;
    // The model asks the said permissions from now on.
    SaidPermissions& sayPermissions() {
        auto& state = model->peerCompatibility().state();
        if (state.permissions != &said) said.model = std::exchange(state.permissions, &said);
        return said;
    }

    std::string host = "Studio Mac \u200B";
    std::shared_ptr<notify::MemoryNotificationCenter> center = std::make_shared<notify::MemoryNotificationCenter>();

    void startWithBuild() {
        center->settings.authorizationStatus = notify::AuthorizationStatus::authorized;
        model = BridgeModel::create({main, runtime, defaults, center, std::make_shared<notify::UnavailableFocusStatus>(),
                                     [this] { return store(); }, preferredPort, false, {}});
        model->peerCompatibility().state().hostName = [this] { return std::optional<std::string>(host); };
        model->peerCompatibility().state().bundleInfo = [] {
            return Json{{"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", "1.2"}};
        };
    }

    // The next reply, or none when the marker's answer comes first.
    std::optional<Json> replyTo(test::DeviceControlChannel& channel, const Json& message) {
        EXPECT_TRUE(channel.send(message));
        EXPECT_TRUE(channel.send({{"type", "mode-resume-capabilities"}}));
        auto first = next(channel);
        if (!first || (*first)["type"] == "mode-resume-capabilities") return std::nullopt;
        EXPECT_TRUE(next(channel));  // the marker's own answer
        return first;
    }
};

TEST_F(CompatibilityFixture, AnAcceptedManifestIsAnsweredKeptAndRemembered) {
    const auto phone = trust("Pixel 8");
    startWithBuild();
    auto channel = link(phone);
    ASSERT_TRUE(channel);
    const std::string fp = phone.fingerprint();

    auto reply = replyTo(*channel, advertisement());
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["type"], "app-compatibility");
    EXPECT_EQ((*reply)["deviceName"], "Studio Mac");
    EXPECT_EQ((*reply)["appVersion"], "2.1");
    EXPECT_EQ((*reply)["build"], 1);  // "1.2" is not a whole number
    EXPECT_EQ((*reply)["features"].size(), 26u);
    EXPECT_EQ((*reply)["features"]["camera"], (Json{{"min", 1}, {"max", 3}}));

    ASSERT_TRUE(model->peerCompatibility().liveManifest(fp));
    EXPECT_EQ(model->peerCompatibility().state().checks->at(fp), PeerCompatibilityState::Check::checked);
    EXPECT_TRUE(model->peerCompatibility().flowFeatureSupported(Feature::flowClipboard, fp));
    EXPECT_FALSE(model->peerCompatibility().flowFeatureSupported(Feature::soundLane, fp));  // no common revision
    EXPECT_FALSE(model->peerCompatibility().flowFeatureSupported(Feature::flowComposition, fp));
    EXPECT_EQ(model->peerCompatibility().cameraRevision(fp), 3);
    EXPECT_EQ(model->peerCompatibility().cameraRevision(std::string(64, 'f')), 1);
    EXPECT_EQ(model->peerCompatibility().cameraRevision(std::nullopt), 1);
    EXPECT_EQ(*defaults->object("flow-clipboard-verified"), Json::array({fp}));
    EXPECT_FALSE(defaults->contains("sound-lane-verified"));  // unchanged sets are not written
    auto kept = defaults->data(PeerCompatibility::keptManifestKey(fp));
    ASSERT_TRUE(kept);
    EXPECT_EQ(Json::parse(kept->begin(), kept->end()), advertisement());

    // The same manifest a second later is answered with the Mac manifest pinned for this channel,
    // though the host was renamed meanwhile; a different one marks the channel conflicted.
    host = "Renamed";
    advance(1.05);
    reply = replyTo(*channel, advertisement());
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["deviceName"], "Studio Mac");
    EXPECT_FALSE(replyTo(*channel, advertisement(8)));
    EXPECT_EQ(model->peerCompatibility().state().checks->at(fp), PeerCompatibilityState::Check::reconnectRequired);
    auto bad = advertisement();
    bad["features"]["Upper"] = {{"min", 1}, {"max", 1}};
    EXPECT_FALSE(replyTo(*channel, bad));
}

// A phone whose manifest offers no camera, or none this app speaks, runs the camera's first revision.
TEST_F(CompatibilityFixture, ACameraTheManifestDoesNotShareRunsTheFirstRevision) {
    const auto phone = trust("Pixel 8");
    startWithBuild();
    auto channel = link(phone);
    ASSERT_TRUE(channel);
    ASSERT_TRUE(replyTo(*channel, compatibilityCapabilities({{"camera", {{"min", 40}, {"max", 41}}}})));
    ASSERT_TRUE(model->peerCompatibility().liveManifest(phone.fingerprint()));
    EXPECT_EQ(model->peerCompatibility().cameraRevision(phone.fingerprint()), 1);
}

TEST_F(CompatibilityFixture, NotificationCodesAndConversationsFollowThePhonesManifest) {
    const auto phone = trust("Pixel 8");
    startWithBuild();
    auto channel = link(phone);
    ASSERT_TRUE(channel);
    const std::string fp = phone.fingerprint();
    auto& presenter = model->notifications();
    EXPECT_FALSE(presenter.supportsCodes(fp));
    EXPECT_FALSE(presenter.supportsConversations(fp));

    auto codes = advertisement();
    codes["features"]["notification-codes"] = {{"min", 1}, {"max", 1}};
    ASSERT_TRUE(replyTo(*channel, codes));
    EXPECT_TRUE(presenter.supportsCodes(fp));
    EXPECT_FALSE(presenter.supportsConversations(fp));
    EXPECT_FALSE(presenter.supportsCodes("another-device"));
}

TEST_F(CompatibilityFixture, TheDisplayZoomHintGoesToPhonesWhoseManifestOffersIt) {
    const auto plain = trust("Pixel 7");
    const auto phone = trust("Pixel 8");
    startWithBuild();
    // 1512 points across 302.4 mm: 127 points per inch.
    model->sleepWake().setMainDisplay([] { return std::optional<MainDisplay>(MainDisplay{1512, 302.4}); });
    auto plainChannel = link(plain);
    auto channel = link(phone);
    ASSERT_TRUE(plainChannel && channel);
    // The hints a phone has received by the time a marker it sends now is answered.
    const auto hints = [&](test::DeviceControlChannel& on) {
        EXPECT_TRUE(on.send({{"type", "mode-resume-capabilities"}}));
        std::vector<Json> out;
        while (auto message = next(on)) {
            if ((*message)["type"] == "mode-resume-capabilities") break;
            if ((*message)["type"] == "mac-display") out.push_back(*message);
        }
        return out;
    };
    // A manifest without the feature: no hint, not even when the screens change.
    ASSERT_TRUE(plainChannel->send(advertisement()));
    model->sleepWake().screenParametersChanged();
    EXPECT_TRUE(hints(*plainChannel).empty());

    auto zoom = advertisement();
    zoom["features"]["mac-display-scale"] = {{"min", 1}, {"max", 1}};
    ASSERT_TRUE(channel->send(zoom));
    EXPECT_EQ(hints(*channel), (std::vector<Json>{{{"type", "mac-display"}, {"version", 1}, {"pointsPerInch", 127.0}}}));
    // The same value is not sent twice; a changed one is.
    model->sleepWake().screenParametersChanged();
    EXPECT_TRUE(hints(*channel).empty());
    model->sleepWake().setMainDisplay([] { return std::optional<MainDisplay>(MainDisplay{1800, 302.4}); });
    model->sleepWake().screenParametersChanged();
    const auto changed = hints(*channel);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_DOUBLE_EQ(changed[0]["pointsPerInch"].get<double>(), 151.2);
    EXPECT_TRUE(hints(*plainChannel).empty());
}

TEST_F(CompatibilityFixture, KeptManifestsAndVerifiedSetsStandInForAnUnconnectedDevice) {
    startWithBuild();
    const std::string fp(64, 'a');
    auto manifest = *AppCompatibility::decode(advertisement());
    model->peerCompatibility().recordFlowComposition(manifest, fp);
    EXPECT_FALSE(model->peerCompatibility().liveManifest(fp));
    EXPECT_TRUE(model->peerCompatibility().flowFeatureSupported(Feature::flowClipboard, fp));

    // As after a restart: only the defaults are left.
    model->peerCompatibility().state().keptManifests.clear();
    EXPECT_EQ(model->peerCompatibility().knownManifest(fp), manifest);
    for (const std::string& stored : {std::string("[1,2]"), std::string("{oops"),
                                      advertisement().dump().substr(0, 20)}) {
        model->peerCompatibility().state().keptManifests.clear();
        defaults->setData(PeerCompatibility::keptManifestKey(fp),
                          ByteView(reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size()));
        EXPECT_FALSE(model->peerCompatibility().keptManifest(fp)) << stored;
        // The verified sets still answer.
        EXPECT_TRUE(model->peerCompatibility().hasCompatibilityEvidence(fp));
        EXPECT_TRUE(model->peerCompatibility().flowFeatureSupported(Feature::flowClipboard, fp));
    }
    auto tooManyFeatures = advertisement();
    for (int i = 0; i < 33; ++i) tooManyFeatures["features"][std::string("f").append(std::to_string(i))] = {{"min", 1}, {"max", 1}};
    const std::string text = tooManyFeatures.dump();
    defaults->setData(PeerCompatibility::keptManifestKey(fp), ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    EXPECT_FALSE(model->peerCompatibility().keptManifest(fp));

    model->peerCompatibility().forgetKeptCompatibility(fp);
    EXPECT_FALSE(defaults->contains(PeerCompatibility::keptManifestKey(fp)));
    EXPECT_FALSE(model->peerCompatibility().hasCompatibilityEvidence(fp));
    EXPECT_FALSE(model->peerCompatibility().flowFeatureSupported(Feature::flowClipboard, fp));
    EXPECT_EQ(*defaults->object("flow-clipboard-verified"), Json::array());

    EXPECT_EQ(model->peerCompatibility().usbModelCode("usb1", std::string("SM-S921B")), "SM-S921B");
    EXPECT_EQ(model->peerCompatibility().usbModelCode("usb1", std::nullopt), "SM-S921B");
    EXPECT_EQ(model->peerCompatibility().usbModelCode("usb2", std::nullopt), std::nullopt);
}

TEST_F(CompatibilityFixture, TheMacManifestFallsBackWithoutBuildSettingsOrName) {
    start();
    model->peerCompatibility().state().hostName = [] { return std::optional<std::string>(); };
    model->peerCompatibility().state().bundleInfo = [] { return Json{{"CFBundleShortVersionString", 5}}; };
    auto mac = model->peerCompatibility().appCompatibility();
    EXPECT_EQ(mac.endpoint.deviceName, "This Mac");
    EXPECT_EQ(mac.endpoint.appVersion, "dev");
    EXPECT_EQ(mac.build, 1);
    EXPECT_TRUE(AppCompatibility::encode(mac));
}

// An advertisement whose Files and camera need a newer Mac.
Json demanding() {
    auto m = advertisement();
    m["features"]["managed-files"] = {{"min", 2}, {"max", 2}};
    m["features"]["camera"] = {{"min", 4}, {"max", 5}};
    m["features"]["mirror"] = {{"min", 1}, {"max", 1}};
    return m;
}

// The device menu's update note names the side to update, here this computer by its own name, and
// says nothing while the feature works on both sides.
TEST_F(CompatibilityFixture, TheMenusUpdateNoteNamesTheSideThatNeedsIt) {
    const auto phone = trust("Pixel 8");
    startWithBuild();
    const std::string fp = phone.fingerprint();
    auto channel = link(phone);
    ASSERT_TRUE(channel);
    ASSERT_TRUE(replyTo(*channel, demanding()));
    BridgeModelMenuSource menu(model);
    EXPECT_EQ(menu.compatibilityUpdate(Feature::managedFiles, fp), std::optional<std::string>("Studio Mac"));
    EXPECT_EQ(menu.compatibilityUpdate(Feature::mirror, fp), std::nullopt);
}

TEST_F(CompatibilityFixture, ResolutionReadinessHelpAndTheCheck) {
    const auto phone = trust("Pixel 8");
    startWithBuild();
    const std::string fp = phone.fingerprint();
    using K = AppCompatibilityPolicy::Resolution::Kind;
    EXPECT_EQ(model->peerCompatibility().compatibilityResolution(Feature::mirror, fp).kind, K::reconnect);  // not connected
    EXPECT_EQ(model->peerCompatibility().compatibilityResolution(Feature::mirror, std::string(64, 'b')).kind, K::reconnect);
    auto channel = link(phone);
    ASSERT_TRUE(channel);
    EXPECT_EQ(model->peerCompatibility().compatibilityResolution(Feature::mirror, fp).kind, K::checking);  // no manifest yet
    ASSERT_TRUE(replyTo(*channel, demanding()));

    auto files = model->peerCompatibility().compatibilityResolution(Feature::managedFiles, fp);
    ASSERT_EQ(files.kind, K::update);
    EXPECT_EQ(files.update->target, AppCompatibilityPolicy::Target::local);
    EXPECT_EQ(model->peerCompatibility().compatibilityUpdate(fp)->first, Feature::managedFiles);  // before the camera's
    EXPECT_EQ(model->peerCompatibility().compatibilityResolution(Feature::mirror, fp), AppCompatibilityPolicy::Resolution::compatible(1));
    EXPECT_FALSE(model->peerCompatibility().compatibilityWorkingText(fp, Feature::managedFiles));  // compatible but not in use

    // A feature that demonstrably works is compatible whatever the manifests say, unless a
    // permission blocks it.
    model->update(fp, [](DeviceRow& r) {
        r.fileManagerSupported = true;
        r.connected = true;
        r.mode = BridgeMode::mirror;
    });
    EXPECT_EQ(model->peerCompatibility().compatibilityResolution(Feature::managedFiles, fp), AppCompatibilityPolicy::Resolution::compatible(1));
    EXPECT_EQ(model->peerCompatibility().compatibilityWorkingText(fp, Feature::camera), "Mirror and Files keep working.");
    EXPECT_EQ(model->peerCompatibility().compatibilityWorkingText(fp, Feature::managedFiles), "Mirror keeps working.");
    sayPermissions().blocked = Feature::managedFiles;
    EXPECT_EQ(model->peerCompatibility().compatibilityResolution(Feature::managedFiles, fp).kind, K::permissionRequired);
    EXPECT_EQ(model->peerCompatibility().compatibilityResolution(Feature::flowClipboard, fp).kind, K::compatible);  // no permission test
    EXPECT_FALSE(model->peerCompatibility().compatibilityFeatureReady(Feature::camera, fp));  // no camera extension here
    said.blocked.reset();

    // Help opens the panel; only a deliberate blocked action also posts the update notice.
    std::vector<Feature> panels;
    model->peerCompatibility().state().showPanel = [&](const std::string&, Feature f) { panels.push_back(f); };
    model->peerCompatibility().showCompatibilityHelp(Feature::camera, fp);
    main.runFor(0.2);
    EXPECT_TRUE(center->added().empty());
    main.runUntil([&]() -> bool { return *model->notifications().authorized; }, 5);
    model->peerCompatibility().showCompatibilityHelp(Feature::camera, fp, true);
    main.runUntil([&] { return !center->added().empty(); }, 5);
    ASSERT_EQ(center->added().size(), 1u);
    EXPECT_EQ(center->added()[0].content.title, "Update Tandril on Studio Mac");
    EXPECT_EQ(center->added()[0].content.body,
              "Camera needs a newer Tandril on Studio Mac. Mirror and Files keep working. Open for update steps.");
    EXPECT_EQ(panels, (std::vector<Feature>{Feature::camera, Feature::camera}));

    // The check: not asked of a device that never sent its permissions; asked once a second at
    // most; unknown when no manifest comes within 6 seconds.
    model->peerCompatibility().checkAppCompatibility(fp);
    EXPECT_EQ(model->peerCompatibility().state().checks->at(fp), PeerCompatibilityState::Check::unknown);
    sayPermissions().everyPhoneReports = true;
    model->peerCompatibility().checkAppCompatibility(fp);
    model->peerCompatibility().checkAppCompatibility(fp);
    EXPECT_EQ(model->peerCompatibility().state().checks->at(fp), PeerCompatibilityState::Check::checking);
    auto request = next(*channel);
    ASSERT_TRUE(request);
    EXPECT_EQ(*request, (Json{{"type", "device-permissions-request"}, {"version", 1}}));
    advance(5.9);
    EXPECT_EQ(model->peerCompatibility().state().checks->at(fp), PeerCompatibilityState::Check::checking);
    advance(0.2);
    EXPECT_TRUE(main.runUntil([&] { return model->peerCompatibility().state().checks->at(fp) == PeerCompatibilityState::Check::unknown; }, 15));
    EXPECT_FALSE(model->peerCompatibility().state().checkDeadlines.contains(fp));
    model->peerCompatibility().checkAppCompatibility(fp);
    EXPECT_EQ(model->peerCompatibility().state().checks->at(fp), PeerCompatibilityState::Check::checking);
    advance(1.05);
    ASSERT_TRUE(replyTo(*channel, demanding()));
    EXPECT_EQ(model->peerCompatibility().state().checks->at(fp), PeerCompatibilityState::Check::checked);
    EXPECT_FALSE(model->peerCompatibility().state().checkDeadlines.contains(fp));
}

// The Files entry of a phone whose Files needs a newer Tandril here is a deliberate blocked action:
// it opens the panel and also posts the update notice.
TEST_F(CompatibilityFixture, AFilesEntryThatNeedsAnUpdatePostsTheUpdateNotice) {
    const auto phone = trust("Pixel 8");
    startWithBuild();
    const std::string fp = phone.fingerprint();
    auto channel = link(phone);
    ASSERT_TRUE(channel);
    ASSERT_TRUE(replyTo(*channel, demanding()));
    ASSERT_TRUE(main.runUntil([&]() -> bool { return *model->notifications().authorized; }, 5));
    std::vector<Feature> panels;
    model->peerCompatibility().state().showPanel = [&](const std::string&, Feature f) { panels.push_back(f); };
    ASSERT_EQ(model->deviceFiles().entry(fp, std::nullopt).kind, FilesEntryAction::Kind::updateAndroid);
    model->deviceFiles().performEntry(fp, std::nullopt);
    ASSERT_TRUE(main.runUntil([&] { return !center->added().empty(); }, 5));
    EXPECT_EQ(center->added()[0].content.title, "Update Tandril on Studio Mac");
    EXPECT_EQ(center->added()[0].content.body, "Files needs a newer Tandril on Studio Mac. Open for update steps.");
    EXPECT_EQ(panels, std::vector<Feature>{Feature::managedFiles});
}

TEST_F(CompatibilityFixture, ChatReportsReachTheLog) {
    startWithBuild();
    Json report = {{"type", "flow-chat-compat"},
                   {"version", 1},
                   {"records",
                    {{{"event", "result"}, {"package", "com.example.chat"}, {"versionCode", 3}, {"api", 34},
                      {"model", "Pixel 8"}}}}};
    model->peerCompatibility().receiveChatCompat(report);
    const auto file = FlowChatCompatLog::file();
    EXPECT_TRUE(main.runUntil([&] { return std::filesystem::exists(file); }, 10));
    EXPECT_NE(test::readFile(file).find("\"package\":\"com.example.chat\""), std::string::npos);
}

TEST(MacBackKey, IsFreshAndWhole) {
    auto a = MacBackBeacons::freshKey(), b = MacBackBeacons::freshKey();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
}

// Which phones may own a cable comes from what each phone last said of its own USB host.
TEST_F(CompatibilityFixture, APhoneOnAUSBHostMayOwnACableOnlyWhileItSaysSo) {
    const auto phone = trust("Pixel 8");
    startWithBuild();
    model->peerCompatibility().state().usbDevices = [] {
        return std::vector<PeerCompatibilityState::CableCandidate>{{"usb1", true, std::string("SM-S921B")}};
    };
    auto& reports = model->cableArea().state().usbHostReports;
    EXPECT_TRUE(model->peerCompatibility().cableEvidenceOwners("usb1").empty());
    reports.modify([&](auto& all) { all[phone.fingerprint()] = {true, std::chrono::system_clock::now()}; });
    EXPECT_EQ(model->peerCompatibility().cableEvidenceOwners("usb1"), (std::vector<std::string>{phone.fingerprint()}));
    reports.modify([&](auto& all) { all[phone.fingerprint()].connected = false; });
    EXPECT_TRUE(model->peerCompatibility().cableEvidenceOwners("usb1").empty());
}

// The cables weighed are the cable area's own: a cable on the bus may be the phone's, one unplugged
// may not.
TEST_F(CompatibilityFixture, OnlyAPluggedInCableOfTheCableAreaMayBeOwnedByAPhoneOnAUSBHost) {
    const auto phone = trust("Phone");
    startWithBuild();
    model->cableArea().state().usbHostReports.modify(
        [&](auto& all) { all[phone.fingerprint()] = {true, std::chrono::system_clock::now()}; });
    model->cableArea().state().devices = {
        USBDeviceCandidate{"usb1", true, true, std::nullopt, std::nullopt},
        USBDeviceCandidate{"usb2", true, false, std::nullopt, std::nullopt}};
    EXPECT_EQ(model->peerCompatibility().cableEvidenceOwners("usb1"), (std::vector<std::string>{phone.fingerprint()}));
    EXPECT_TRUE(model->peerCompatibility().cableEvidenceOwners("usb2").empty());
}

TEST_F(CompatibilityFixture, ACablesFeaturesComeFromItsOwnerOrItsMemory) {
    const auto phone = trust("Pixel 8");
    const auto tablet = trust("Galaxy Tab S9");
    startWithBuild();
    auto& c = model->peerCompatibility().state();
    std::vector<PeerCompatibilityState::CableCandidate> cables = {{"usb1", true, std::string("SM-S921B")}};
    std::set<std::string> onUSB = {phone.fingerprint(), tablet.fingerprint()};
    c.usbDevices = [&] { return cables; };
    c.onUSBHost = [&](const std::string& fp) { return onUSB.contains(fp); };
    // The cable's proven owner is the phone on its control link.
    giveCableSide();

    // Only the phone fits a phone's model code, but nothing is known of its features yet.
    EXPECT_EQ(model->peerCompatibility().cableEvidenceOwners("usb1"), (std::vector<std::string>{phone.fingerprint()}));
    auto set = model->peerCompatibility().cableFeatures("usb1");
    EXPECT_EQ(set.owner, phone.fingerprint());
    EXPECT_EQ(set.source, CableFlowFeatures::Source::none);
    CableFlowFeatures::remember({"flow-clipboard"}, "usb1", false, *defaults);
    EXPECT_EQ(model->peerCompatibility().cableFeatures("usb1").source, CableFlowFeatures::Source::remembered);

    // The owner's manifest decides once known: clipboard and the camera lane (revision 3).
    model->peerCompatibility().recordFlowComposition(*AppCompatibility::decode(advertisement()), phone.fingerprint());
    set = model->peerCompatibility().cableFeatures("usb1");
    EXPECT_EQ(set.source, CableFlowFeatures::Source::owner);
    EXPECT_EQ(set.features, (std::set<std::string>{"camera-lane", "flow-clipboard"}));
    EXPECT_TRUE(set.has(Feature::flowClipboard));
    EXPECT_TRUE(set.cameraLane());

    // A cable without a model code fits both: no owner without proof; a proven owner wins.
    cables.push_back({"usb2", true, std::nullopt});
    EXPECT_EQ(model->peerCompatibility().cableEvidenceOwners("usb2").size(), 2u);
    EXPECT_FALSE(model->peerCompatibility().cableFeatures("usb2").owner);
    cableSide.owners["usb2"] = tablet.fingerprint();
    EXPECT_EQ(model->peerCompatibility().cableFeatures("usb2").owner, tablet.fingerprint());
    // The model code seen before stays with the cable when it is detected without one.
    cables[0].model.reset();
    EXPECT_EQ(model->peerCompatibility().usbModelCode("usb1", std::nullopt), "SM-S921B");
    cables[0].present = false;
    EXPECT_TRUE(model->peerCompatibility().cableEvidenceOwners("usb1").empty());

    // The pointer: claimed by the Duzu helper until this computer is clicked.
    std::function<void()> claimed, clicked;
    c.watchPointer = [&](std::function<void()> a, std::function<void()> b) {
        claimed = std::move(a);
        clicked = std::move(b);
    };
    model->peerCompatibility().watchPointerSide();
    model->peerCompatibility().watchPointerSide();
    ASSERT_TRUE(claimed && clicked);
    claimed();
    EXPECT_FALSE(c.pointerSide.onMac);
    clicked();
    EXPECT_TRUE(c.pointerSide.onMac);
    EXPECT_EQ(model->peerCompatibility().cableSessionAge("usb1"), std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace tandril::model_test
