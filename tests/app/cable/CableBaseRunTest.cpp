// A base-link run on its own: its loopback control server is real, and the test plays the phone
// over it with the run's route token, as the cable tool would hand the phone's connection on.
// Which channel the run takes as the phone's link, and what its end leaves behind.
#include <gtest/gtest.h>

#include <future>

#include "app/cable/CableArea.h"
#include "app/cable/CableBaseLink.h"
#include "CableWorld.h"
#include "control-link/ControlRuntime.h"
#include "pairing/LocalPairingController.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "support/areas/FakeCableCameraLanes.h"
#include "support/areas/FakeCableFacts.h"
#include "support/areas/FakeChannelDirectory.h"
#include "support/areas/FakeChannelIntake.h"
#include "support/link/DeviceControlChannel.h"

namespace tandril {
namespace cable_base_run_test {

const std::string idA = "0123456789abcdef0123456789abcdef";

TrustedConnectionPeer peer(const test::DeviceIdentity& phone, const std::string& name) {
    TrustedConnectionPeer record;
    record.fingerprint = phone.fingerprint();
    record.displayName = name;
    record.modes = {1};
    return record;
}

struct CableBaseRunTest : ::testing::Test {
    MainQueue main;
    SerialQueue timers{"test.cable-run.timers"};
    ControlRuntime runtime{systemClock(), timers, main};
    UserDefaults defaults{"app.tandril.cable-run-test", std::make_shared<MemoryDefaultsStore>()};
    test::DeviceIdentity owner, other;
    std::shared_ptr<LocalPairingController> pairing = LocalPairingController::create(
        crypto::P256SigningKey::generate(), {peer(owner, "Pixel 8"), peer(other, "Pixel 9")},
        [](const TrustedConnectionPeer&) {}, [](const std::string&) {}, main);
    test::FakeCableFacts cables;
    test::FakeChannelDirectory directory;
    test::FakeChannelIntake intake;
    test::FakeCableCameraLanes camera;
    bool& current = intake.epochCurrent;
    test::CableWorld rest;
    int& reconciles = rest.actions.reconciles;
    std::vector<std::string>& linked = intake.linkCables;  // cables whose channel was taken as the phone's link
    std::vector<std::shared_ptr<ControlChannel>>& channels = intake.linkChannels;
    std::vector<std::set<std::string>> proofs;  // the allowed phones each proof was checked against
    std::vector<std::string>& lanesEnded = camera.ended;
    std::uint16_t port = 0;
    Bytes token;
    std::shared_ptr<CableArea> area;
    std::shared_ptr<CableBaseLink> link;
    std::shared_ptr<USBRequestListener> run;

    void SetUp() override {
        rest.cables.owners[idA] = owner.fingerprint();
        area = CableArea::create(rest.needs(main, defaults, [] { return 0.0; }));
        area->install();
        area->devicesChanged({USBDeviceCandidate{idA, true, true, std::nullopt, std::nullopt}});

        cables.owners[idA] = owner.fingerprint();
        CableBaseLink::Services services{main, runtime, cables, directory, intake, camera};
        services.pairing = [this] { return pairing; };
        services.rememberProof = [this](const std::string&, const std::string&, const std::set<std::string>& allowed) {
            proofs.push_back(allowed);
            return false;
        };
        // The camera lane is offered the run's route: the test keeps what the tool would get.
        camera.cameraRevision = 3;
        camera.available = true;
        camera.onOpen = [this](const std::string&, USBMuxControlRoute& route) {
            port = route.port;
            token.assign(route.token.view().begin(), route.token.view().end());
            return std::shared_ptr<CameraLaneHandle>();
        };
        services.reconcileListeners = [this] { ++reconciles; };
        link = CableBaseLink::create(std::move(services), area);
        link->install();
        link->pairingChanged(pairing);
        run = area->state().listeners->makeBase(idA);
        ASSERT_TRUE(run);
        ASSERT_NE(port, 0);
    }
    void TearDown() override {
        for (const auto& channel : channels) channel->close();
        for (auto& [id, base] : area->state().bases) base.server->stop();
    }

    template <typename F>
    auto onPhone(F work) {
        auto result = std::async(std::launch::async, std::move(work));
        main.runUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30);
        return result.get();
    }
    test::DeviceLinkAttempt connect(const test::DeviceIdentity& phone) {
        return onPhone([&] { return test::linkDevice(port, phone, token, 10); });
    }
};

TEST_F(CableBaseRunTest, OnlyTheOwnersPhoneOnTheCurrentEpochIsTakenAndNotWhileWifiHoldsTheLink) {
    // The phone authenticates on each run; what the run does with the channel differs.
    struct Case {
        const char* name;
        bool current;
        bool wifi;
        bool proven;  // the cable proof was taken
        bool taken;   // the channel became the phone's link
    };
    const std::vector<Case> cases = {
        {"the local route restarted since the run began", false, false, false, false},
        {"Wi-Fi holds the phone's link", true, true, true, false},
        {"the owner's phone", true, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        current = c.current;
        directory.wifiLinkedIDs = c.wifi ? std::set<std::string>{owner.fingerprint()} : std::set<std::string>{};
        const int reconciled = reconciles;
        proofs.clear();
        run = area->state().listeners->makeBase(idA);  // a fresh run, replacing the one before
        ASSERT_TRUE(run);
        auto attempt = connect(owner);
        if (c.taken) {
            ASSERT_EQ(attempt.outcome.verdict, test::DeviceIdentityHandshake::Verdict::accepted);
            ASSERT_TRUE(main.runUntil([&] { return !linked.empty(); }, 10));
            EXPECT_EQ(linked, std::vector<std::string>{idA});
        } else {
            // Closed as soon as it is handed over, at times before the phone read its verdict.
            if (attempt.channel) {
                EXPECT_TRUE(onPhone([&] { return attempt.channel->closedByMac(10); }));
            }
            main.drain();
            EXPECT_TRUE(linked.empty());
            // Refused for Wi-Fi, the listener runs are asked to follow again.
            EXPECT_EQ(reconciles > reconciled, c.wifi);
        }
        ASSERT_EQ(proofs.size(), c.proven ? 1u : 0u);
        // The proof counts every allowed phone, not only the one the run trusts.
        if (c.proven) {
            EXPECT_EQ(proofs[0], (std::set<std::string>{owner.fingerprint(), other.fingerprint()}));
        }
    }
}

TEST_F(CableBaseRunTest, ARunForAKnownOwnerTrustsOnlyThatPhoneAndItsEndTakesItsServerAndLane) {
    auto stranger = connect(other);
    EXPECT_NE(stranger.outcome.verdict, test::DeviceIdentityHandshake::Verdict::accepted);
    main.drain();
    EXPECT_TRUE(linked.empty());

    ASSERT_TRUE(run->onFinished);
    run->onFinished();
    EXPECT_FALSE(area->state().bases.contains(idA));
    EXPECT_EQ(lanesEnded, std::vector<std::string>{idA});
    auto late = connect(owner);
    EXPECT_NE(late.outcome.verdict, test::DeviceIdentityHandshake::Verdict::accepted);
    main.drain();
    EXPECT_TRUE(linked.empty());
}

// A paused owner is not asked over the cable: no run is made for its cable, rather than one that
// trusts the other allowed phones in its place.
TEST_F(CableBaseRunTest, NoRunIsMadeWhileTheCablesOwnerIsPaused) {
    auto paused = peer(owner, "Pixel 8");
    paused.paused = true;
    pairing->peers.set({paused, peer(other, "Pixel 9")});
    EXPECT_FALSE(area->state().listeners->makeBase(idA));

    pairing->peers.set({peer(owner, "Pixel 8"), peer(other, "Pixel 9")});
    EXPECT_TRUE(area->state().listeners->makeBase(idA));
}

}  // namespace cable_base_run_test
}  // namespace tandril
