// The local route on its own: a start over a real trust store in a temporary home listens on
// loopback and hands its server to the channels with its epoch; a route held down or a store that
// cannot be read starts nothing; a shutdown ends the connections of the old epoch.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "app/link/ChannelDirectory.h"
#include "app/local-link/LocalRoute.h"
#include "control-link/ControlRuntime.h"
#include "pairing/LocalPairingController.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/MainQueueCheck.h"
#include "platform/dispatch/SerialQueue.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/areas/FakeChannelIntake.h"
#include "support/areas/FakeDeviceDirectory.h"
#include "support/link/NoChannels.h"
#include "trusted-store/ProtectedConnectionStore.h"

namespace tandril {
namespace {

using test::NoChannels;

struct LocalRouteArea : ::testing::Test {
    test::TempHome home;
    MainQueue main;
    SerialQueue timers{"test.control-timers"};
    ControlRuntime runtime{systemClock(), timers, main};
    NoChannels channels;
    std::string storeNamespace = Uuid::random().upper();
    bool held = false;
    bool storeFails = false;
    test::FakeChannelIntake intake;
    std::vector<Uuid>& wired = intake.wired;
    std::vector<Uuid>& dropped = intake.dropped;
    test::FakeDeviceDirectory devices;
    int& rowsChanged = devices.reconciles;
    std::vector<std::set<std::string>> peersTold;  // before the route that tells it
    std::shared_ptr<LocalRoute> route = make();

    ~LocalRouteArea() override {
        route->shutdownLocal();
        main.drain();
    }

    std::shared_ptr<LocalRoute> make() {
        LocalRoute::Services services{main, runtime, channels, intake, devices};
        services.peersChanged = [this](const std::set<std::string>& allowed) { peersTold.push_back(allowed); };
        services.openLocalStore = [this] {
            if (storeFails) throw std::runtime_error("keychain locked");
            return std::make_shared<ProtectedConnectionStore>(storeNamespace);
        };
        services.held = [this] { return held; };
        return std::make_shared<LocalRoute>(std::move(services));
    }
};

TEST_F(LocalRouteArea, AStartListensAndHandsItsServerOnAndAShutdownEndsItsEpoch) {
    const Uuid epoch = route->state().epoch;
    route->startLocalConnections();
    const auto& state = route->state();
    ASSERT_TRUE(state.server);
    ASSERT_TRUE(state.port);
    EXPECT_NE(*state.port, 0);
    ASSERT_TRUE(state.pairing.get());
    EXPECT_FALSE(state.pairingError.get());
    EXPECT_EQ(wired, std::vector<Uuid>{epoch});
    EXPECT_EQ(rowsChanged, 1);

    route->shutdownLocal();
    EXPECT_EQ(dropped, std::vector<Uuid>{epoch});
    EXPECT_NE(route->state().epoch, epoch);
    EXPECT_FALSE(route->state().server);
    EXPECT_FALSE(route->state().port);
    EXPECT_FALSE(route->state().pairing.get());
}

// A pairing that changes while the route runs (a phone forgotten) reaches the route's own record
// of the allowed phones and whoever listens for them, with the phones allowed now, and the device
// rows are brought up to date with it.
TEST_F(LocalRouteArea, APairingChangeIsToldWithThePhonesAllowedNow) {
    TrustedConnectionPeer phone;
    phone.fingerprint = std::string(64, 'a');
    phone.displayName = "Pixel";
    phone.modes = {1};
    ProtectedConnectionStore(storeNamespace).approve(phone);
    route->startLocalConnections();
    const auto pairing = route->state().pairing.get();
    ASSERT_TRUE(pairing);
    EXPECT_EQ(route->state().lastAllowedPeers, std::set<std::string>{phone.fingerprint});
    const int rowsBefore = rowsChanged;
    pairing->forget(phone.fingerprint);
    EXPECT_GT(rowsChanged, rowsBefore) << "the device rows still show the forgotten phone";
    ASSERT_FALSE(peersTold.empty());
    EXPECT_EQ(peersTold.back(), std::set<std::string>{});
    EXPECT_EQ(route->state().lastAllowedPeers, std::set<std::string>{});
}

TEST_F(LocalRouteArea, AHeldRouteOrAnUnreadableStoreStartsNothing) {
    held = true;
    route->startLocalConnections();
    EXPECT_FALSE(route->state().server);
    EXPECT_FALSE(route->state().pairingError.get());

    held = false;
    storeFails = true;
    route->startLocalConnections();
    EXPECT_FALSE(route->state().server);
    EXPECT_FALSE(route->state().pairing.get());
    EXPECT_EQ(route->state().pairingError.get(), std::string(LocalRoute::localPairingFailure));
    EXPECT_TRUE(wired.empty());
    EXPECT_EQ(rowsChanged, 0);
}

TEST_F(LocalRouteArea, AnUnreadableTrustFileIsKeptAndNamedInTheLog) {
    std::string file;
    const std::string garbage = "{\"service\": 1";
    route = [&] {
        LocalRoute::Services services{main, runtime, channels, intake, devices};
        services.openLocalStore = [&] {
            auto store = std::make_shared<ProtectedConnectionStore>(storeNamespace);
            file = store->location();
            std::filesystem::create_directories(std::filesystem::path(file).parent_path());
            std::ofstream(file) << garbage;
            return store;
        };
        return std::make_shared<LocalRoute>(std::move(services));
    }();
    test::LogCapture log;
    route->startLocalConnections();
    ASSERT_FALSE(file.empty());
    // The pairing window says where the file is and how to start afresh.
    EXPECT_EQ(route->state().pairingError.get(), LocalRouteState::trustFileUnreadable(file));
    EXPECT_TRUE(log.mentions(file)) << (log.snapshot().empty() ? "" : log.snapshot().back());
    EXPECT_EQ(test::readFile(file), garbage);
}

TEST_F(LocalRouteArea, ACallFromAnotherThreadAbortsNamingIt) {
    ASSERT_TRUE(mainQueueChecksEnabled());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread other([&] { route->refreshBaseLink(BaseLinkTrigger::networkChange); });
            other.join();
        },
        "LocalRoute::refreshBaseLink.*off its main queue");
}

}  // namespace
}  // namespace tandril
