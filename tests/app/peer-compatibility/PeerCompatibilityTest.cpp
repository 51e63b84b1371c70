// The compatibility area on its own: when a cable's Duzu session is restarted for the features its
// owner's manifest now offers (the pointer back on this computer, the session settled, once), and
// the thread contract.
#include <gtest/gtest.h>

#include <thread>

#include "app/link/ChannelDirectory.h"
#include "app/peer-compatibility/PeerCompatibility.h"
#include "app/sessions/ModeSession.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/MainQueueCheck.h"
#include "support/areas/FakeCableFacts.h"
#include "support/areas/FakeDeviceDirectory.h"
#include "support/link/NoChannels.h"

namespace tandril {
namespace {

using AppCompatibility::Feature;

const std::string phone(64, 'a');

using test::NoChannels;

// A Duzu session on the cable that counts the stops asked of it.
class FlowSession final : public ModeSession {
public:
    const std::string& id() const override { return id_; }
    BridgeMode mode() const override { return BridgeMode::flow; }
    bool stopRequested() const override { return stops > 0; }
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
    void requestStop(SessionCause) override { ++stops; }
    void shutdown() override {}
    void configure(const Options& options) override { options_ = options; }
    const Options& options() const override { return options_; }

    int stops = 0;

private:
    std::string id_ = "flow";
    Options options_;
};

struct PeerCompatibilityArea : ::testing::Test {
    ManualClock clock;
    MainQueue main{clock};
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("compatibility-test", std::make_shared<MemoryDefaultsStore>());
    NoChannels channels;
    test::FakeDeviceDirectory devices;
    test::FakeCableFacts cable;
    std::shared_ptr<FlowSession> session = std::make_shared<FlowSession>();
    std::shared_ptr<PeerCompatibility> area = make();

    std::shared_ptr<PeerCompatibility> make() {
        // The Duzu session runs on the cable "usb1".
        cable.sessions["usb1"] = session;
        cable.owners["usb1"] = phone;
        PeerCompatibility::Services services{main, *defaults, channels, devices, cable};
        services.cableIdentities = [] { return std::map<std::string, std::string>{{"usb1", phone}}; };
        auto made = std::make_shared<PeerCompatibility>(std::move(services));
        auto& state = made->state();
        state.hostName = [] { return std::optional<std::string>("Studio"); };
        state.bundleInfo = [] { return nlohmann::json::object(); };
        return made;
    }

    // A phone's manifest that agrees with this computer on every feature.
    AppCompatibility::Manifest everything() const {
        auto manifest = area->appCompatibility();
        manifest.endpoint = {AppCompatibility::Platform::android, "Pixel", std::string("2.0")};
        return manifest;
    }

    void pass(double seconds) {
        clock.advance(seconds);
        main.drain();
    }
};

TEST_F(PeerCompatibilityArea, ACableFlowRestartsOnceForTheOwnersNewFeaturesWhenThePointerIsBackAndItSettled) {
    auto& state = area->state();
    std::function<void()> claimed, clicked;
    state.watchPointer = [&](std::function<void()> a, std::function<void()> b) {
        claimed = std::move(a);
        clicked = std::move(b);
    };
    area->watchPointerSide();
    ASSERT_TRUE(claimed && clicked);
    // The session started a second ago with no Duzu feature; the helper holds the pointer.
    state.usbSessionFeatures["usb1"] = {};
    state.usbAuthenticated.insert("usb1");
    state.usbAuthenticatedAt["usb1"] = clock.now() - 1;
    claimed();

    // The owner's manifest now offers more: nothing restarts while the pointer is away.
    area->recordFlowComposition(everything(), phone);
    EXPECT_TRUE(area->cableFeatures("usb1").has(Feature::flowClipboard));
    pass(5);
    EXPECT_EQ(session->stops, 0);

    // Back on this computer: checked once the session is settled, then restarted once.
    state.usbAuthenticatedAt["usb1"] = clock.now() - 1;
    clicked();
    pass(CableFeatureUpgrade::settleSeconds - 1.5);
    EXPECT_EQ(session->stops, 0);
    pass(1);
    EXPECT_EQ(session->stops, 1);
    EXPECT_TRUE(state.cableUpgrades.isUpgrading("usb1"));
    clicked();
    pass(5);
    EXPECT_EQ(session->stops, 1);
}

// Before the pairing store is open there are no paired phones to weigh: a plugged-in cable has
// no owner by evidence.
TEST_F(PeerCompatibilityArea, WithoutThePairedPhonesACableHasNoOwnerByEvidence) {
    area->state().usbDevices = [] {
        return std::vector<PeerCompatibilityState::CableCandidate>{{"usb2", true, std::string("SM-S921B")}};
    };
    EXPECT_TRUE(area->cableEvidenceOwners("usb2").empty());
    EXPECT_FALSE(area->cableFeatures("usb2").owner);
}

// This computer's manifest carries the installed version and the build number read from its
// build entry; a build entry that is not a whole number in text leaves the build at 1.
TEST_F(PeerCompatibilityArea, TheManifestCarriesTheInstalledVersionAndBuild) {
    using nlohmann::json;
    struct Case {
        json info;
        std::string version;
        std::int64_t build;
    };
    const Case cases[] = {
        {{{"CFBundleShortVersionString", "3.1"}, {"CFBundleVersion", "40"}}, "3.1", 40},
        {json::object(), "dev", 1},
        {{{"CFBundleShortVersionString", "3.1"}}, "3.1", 1},
        {{{"CFBundleVersion", "40x"}}, "dev", 1},
        {{{"CFBundleVersion", ""}}, "dev", 1},
        {{{"CFBundleVersion", 40}}, "dev", 1},
    };
    for (const auto& c : cases) {
        area->state().bundleInfo = [info = c.info] { return info; };
        const auto manifest = area->appCompatibility();
        EXPECT_EQ(manifest.endpoint.platform, AppCompatibility::Platform::mac) << c.info;
        EXPECT_EQ(manifest.endpoint.deviceName, "Studio") << c.info;
        EXPECT_EQ(manifest.endpoint.appVersion, c.version) << c.info;
        EXPECT_EQ(manifest.build, c.build) << c.info;
    }
}

TEST_F(PeerCompatibilityArea, ACallFromAnotherThreadAbortsNamingIt) {
    ASSERT_TRUE(mainQueueChecksEnabled());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread other([&] { area->upgradeCableFlows(); });
            other.join();
        },
        "PeerCompatibility::upgradeCableFlows.*off its main queue");
}

}  // namespace
}  // namespace tandril
