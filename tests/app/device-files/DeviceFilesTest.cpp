// The device files area on its own: which Files step a cable offers and how it explains it, from
// the cable's facts alone, and the area's thread contract.
#include <gtest/gtest.h>

#include <thread>

#include "app/device-files/DeviceFiles.h"
#include "app/sessions/ModeSession.h"
#include "support/areas/FakeCableActions.h"
#include "support/areas/FakeCableFacts.h"
#include "support/areas/FakeChannelDirectory.h"
#include "support/areas/FakeDeviceDirectory.h"
#include "support/areas/FakeHostState.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {
namespace {

using Kind = FilesEntryAction::Kind;

// A running session of a mode: only its mode is asked.
class RunningSession final : public ModeSession {
public:
    explicit RunningSession(BridgeMode mode) : mode_(mode) {}
    const std::string& id() const override { return id_; }
    BridgeMode mode() const override { return mode_; }
    bool stopRequested() const override { return false; }
    bool ending() const override { return false; }
    bool authenticated() const override { return true; }
    std::optional<SessionEnd> exitOutcome() const override { return std::nullopt; }
    std::optional<SessionEnd> failure() const override { return std::nullopt; }
    CompanionEnd::Reason endReason() const override { return CompanionEnd::Reason::ended; }
    bool endedOnRequest() const override { return false; }
    bool retainsDisplayAdmission() const override { return false; }
    void start() override {}
    void end(SessionCause, std::optional<std::string>) override {}
    void peerEnded(SessionCause) override {}
    void requestStop(SessionCause) override {}
    void shutdown() override {}
    void configure(const Options& options) override { options_ = options; }
    const Options& options() const override { return options_; }

private:
    std::string id_ = "session";
    BridgeMode mode_;
    Options options_;
};

// What the rest of the app knows of one cable "3-1" owned (or not) by the phone "phone".
struct Facts {
    bool present = true;
    std::optional<BridgeMode> session = std::nullopt;
    bool owned = false;                            // the cable's owner is proven
    std::optional<std::set<std::string>> paired = std::nullopt;  // none: no pairing controller
    bool control = false;                          // a control route exists (not yet admitted)
    bool flowWithoutFiles = false;
    std::optional<std::string> decline = std::nullopt;  // the cable link's last decline
};

struct DeviceFilesArea : testing::Test {
    MainQueue main;
    test::FakeDeviceDirectory devices;
    test::FakeChannelDirectory channels;
    test::FakeHostState host;
    test::FakeCableFacts cables;
    test::FakeCableActions cableActions;
    int pairingShown = 0;
    std::shared_ptr<DeviceFiles> files = make();

    std::shared_ptr<DeviceFiles> make() {
        PhysicalDevice device;
        device.name = "Pixel";
        device.usbIDs = {"3-1"};
        devices.physicalDevices = {device};
        use({});
        return DeviceFiles::create(DeviceFiles::Services{main, devices, channels, host, cables, cableActions});
    }

    // The fakes answer as `facts` says of the cable "3-1".
    void use(const Facts& facts) {
        const std::string id = "3-1";
        cables = {};
        if (facts.present) cables.attached.insert(id);
        if (facts.session) cables.sessions[id] = std::make_shared<RunningSession>(*facts.session);
        if (facts.owned) cables.owners[id] = "phone";
        if (facts.control) cables.controls[id] = CableFacts::Control{};
        if (facts.flowWithoutFiles) cables.flowWithoutFilesIDs.insert(id);
        if (facts.decline) cables.declines[id] = *facts.decline;
        devices.pairedPhones = facts.paired;
    }
};

// GCC 12's optimiser reports the disengaged optionals of this case table's temporaries as maybe
// uninitialised when the table is destroyed; every one is constructed, so the warning is wrong here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST_F(DeviceFilesArea, ACableOffersTheStepItsFactsAllowAndSaysWhy) {
    files->entryState().showPairing = [this] { ++pairingShown; };
    const std::set<std::string> phone{"phone"};
    struct Case {
        const char* name;
        Facts facts;
        Kind kind;
        std::string line;
        std::string alert;  // the recovery alert's first words; empty: the pairing window opens
    };
    const std::vector<Case> cases = {
        {"nothing runs on the cable", {}, Kind::setupUSB, "Start a mode on Pixel to browse its files.", "Open Tandril"},
        {"the phone declined the cable's link with Connect off", {.decline = "link-off"}, Kind::setupUSB,
         "Start a mode on Pixel to browse its files.", "Open Tandril on your Android device and turn on Connect, or start"},
        {"nobody is paired yet", {.paired = std::set<std::string>{}}, Kind::pair,
         "Pair this device on Wi\u2011Fi to browse its files.", ""},
        {"a mode of a paired owner started before Files", {.session = BridgeMode::mirror, .owned = true, .paired = phone},
         Kind::setupUSB, "Restart Mirror on Pixel to browse its files.", "Mirror started before Files"},
        {"a mode of a phone nobody paired", {.session = BridgeMode::mirror, .paired = phone}, Kind::pair,
         "Pair this device on Wi\u2011Fi to browse its files.", ""},
        {"Duzu without the files lane",
         {.session = BridgeMode::flow, .owned = true, .paired = phone, .flowWithoutFiles = true}, Kind::setupUSB,
         "Switch to Mirror or External Display on Pixel to browse its files.", "This Android version doesn\u2019t"},
        {"a control route still being admitted", {.session = BridgeMode::display, .paired = phone, .control = true},
         Kind::setupUSB, "Connecting Files over this cable\u2026", "External Display is connected"},
        {"the cable is gone", {.present = false}, Kind::pair, "Pair this device on Wi\u2011Fi to browse its files.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use(c.facts);
        const int shownBefore = pairingShown;
        EXPECT_EQ(files->entry(std::nullopt, "3-1").kind, c.kind);
        EXPECT_EQ(files->entryDetail(std::nullopt, "3-1"), c.line);
        files->performEntry(std::nullopt, "3-1");
        const auto& recovery = files->entryState().recovery.get();
        if (c.alert.empty()) {
            EXPECT_FALSE(recovery);
            EXPECT_EQ(pairingShown, shownBefore + 1);
            continue;
        }
        ASSERT_TRUE(recovery);
        EXPECT_EQ(recovery->message, "Browse Files over the Cable");
        EXPECT_EQ(recovery->informative.substr(0, c.alert.size()), c.alert);
        files->answerRecovery(1);  // "Show Pairing QR"
        EXPECT_FALSE(files->entryState().recovery.get());
        EXPECT_EQ(pairingShown, shownBefore + 1);
    }
}
#pragma GCC diagnostic pop

// A cable no device lists yet is named for the device the entry came from by its network identity.
TEST_F(DeviceFilesArea, ACableNoDeviceListsIsNamedForTheDeviceOfTheEntrysNetworkIdentity) {
    PhysicalDevice tablet;
    tablet.name = "Tablet";
    tablet.localID = "tablet-fp";
    devices.physicalDevices.push_back(tablet);
    cables.attached.insert("3-7");
    EXPECT_EQ(files->entry(std::string("tablet-fp"), "3-7").kind, Kind::setupUSB);
    EXPECT_EQ(files->entryDetail(std::string("tablet-fp"), "3-7"), "Start a mode on Tablet to browse its files.");
    // Known by neither: the line names no device.
    EXPECT_EQ(files->entryDetail(std::string("elsewhere"), "3-7"), FilesEntryAction::of(Kind::setupUSB).detail());
}

// A file panel opens only while the computer is awake, and a file chosen in a panel that a sleep
// came through is sent nowhere.
TEST_F(DeviceFilesArea, AFilePanelOpensOnlyWhileTheComputerIsAwake) {
    std::vector<std::optional<std::string>> freed;
    DeviceFiles::Services services{main, devices, channels, host, cables, cableActions};
    services.freeCable = [&](const std::optional<std::string>& id, std::function<void()>) { freed.push_back(id); };
    const auto area = DeviceFiles::create(services);
    std::vector<std::function<void(std::optional<std::filesystem::path>)>> panels;
    area->state().choosePath = [&](const DeviceFilesState::Panel&, std::function<void(std::optional<std::filesystem::path>)> answer) {
        panels.push_back(std::move(answer));
    };
    cables.filesFree = true;
    cables.selectedID = "3-1";

    host.sleeping = true;
    area->chooseFile(std::nullopt, FilesDirection::toAndroid);
    EXPECT_TRUE(panels.empty()) << "a panel opened while the computer sleeps";

    host.sleeping = false;
    area->chooseFile(std::nullopt, FilesDirection::toAndroid);
    ASSERT_EQ(panels.size(), 1u);
    // The computer slept and woke while the panel was open.
    host.acceptsAll = false;
    host.generation = Uuid::random();
    panels[0](std::filesystem::path("/tmp/photo.jpg"));
    EXPECT_TRUE(freed.empty()) << "a file chosen before a sleep went to the cable after it";

    area->chooseFile(std::nullopt, FilesDirection::toAndroid);
    ASSERT_EQ(panels.size(), 2u);
    panels[1](std::filesystem::path("/tmp/photo.jpg"));
    EXPECT_EQ(freed, (std::vector<std::optional<std::string>>{std::string("3-1")}));
}

TEST_F(DeviceFilesArea, ACallFromAnotherThreadAbortsNamingIt) {
    ASSERT_TRUE(mainQueueChecksEnabled());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread other([&] { files->entry(std::nullopt, "3-1"); });
            other.join();
        },
        "DeviceFiles::entry.*off its main queue");
}

}  // namespace
}  // namespace tandril
