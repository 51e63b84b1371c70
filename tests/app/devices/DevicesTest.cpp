// The devices area on its own: what one reconcile pass makes of the account's devices, what it
// drops of devices no longer known, and how a row is changed in place.
#include <gtest/gtest.h>

#include <thread>

#include "app/devices/Devices.h"
#include "app/orchestration/SessionRoutes.h"
#include "pairing/LocalPairingController.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/MainQueueCheck.h"
#include "support/TempHome.h"
#include "support/areas/FakeAccountFacts.h"
#include "support/areas/FakeCableHostReports.h"
#include "support/areas/FakeChannelDirectory.h"
#include "support/areas/FakeKeptPeerFeatures.h"
#include "support/areas/FakeLinkGoodbyes.h"
#include "support/areas/FakeLocalRouteFacts.h"
#include "support/areas/FakeNotificationDevices.h"
#include "support/areas/FakeSessionLedger.h"
#include "trusted-store/ProtectedConnectionStore.h"
#include "trusted-store/RememberedDeviceAssociations.h"

namespace tandril {
namespace {

std::string fingerprint(char c) { return std::string(64, c); }

struct StopLog final : SessionRoutes {
    std::vector<std::pair<std::string, SessionCause>> stops;
    std::optional<BridgeMode> running(const std::string&) const override { return std::nullopt; }
    bool inFlight(const std::string&) const override { return false; }
    void start(const std::string&, BridgeMode, const std::string&) override {}
    void stop(const std::string& route, SessionCause cause) override { stops.emplace_back(route, cause); }
};

struct DevicesArea : ::testing::Test {
    MainQueue main;
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("devices-test", std::make_shared<MemoryDefaultsStore>());
    RememberedDeviceAssociations remembered{defaults};
    // Channels by fingerprint, none of them open: the pass only asks who is connected.
    test::FakeChannelDirectory channels;
    StopLog sessions;
    test::FakeAccountFacts accountFacts;
    test::FakeLocalRouteFacts local;
    // The Wi-Fi routes with a running session are the ledger's bare modes.
    test::FakeSessionLedger ledger;
    test::FakeCableHostReports hosts;
    test::FakeLinkGoodbyes goodbyes;
    test::FakeKeptPeerFeatures kept;
    // The names the notifications show, and whether several devices are current.
    test::FakeNotificationDevices notifications;
    // The names the tests set, in the fakes.
    std::map<std::string, std::string>& account = accountFacts.deviceNames;
    std::vector<std::string> removed;
    std::map<std::string, std::string>& shownNames = notifications.names;
    bool& several = notifications.several;
    std::shared_ptr<LocalPairingController>& pairing = local.pairingController;
    bool& accountSettled = accountFacts.registrySettled;
    int settingsCleared = 0;
    Devices devices{make()};

    Devices::Services make() {
        Devices::Services services{main,   *defaults, channels, sessions, accountFacts, local, ledger,
                                   hosts,  goodbyes,  kept,     notifications};
        services.remembered = [this]() -> RememberedDeviceAssociations& { return remembered; };
        services.settingsCleared = [this] { ++settingsCleared; };
        services.removeConnection = [this](const std::string& fp) { removed.push_back(fp); };
        return services;
    }

    std::vector<std::string> order() const {
        std::vector<std::string> names;
        for (const auto& row : devices.rows().get()) names.push_back(row.name);
        return names;
    }
};

TEST_F(DevicesArea, RowsComeInCollationOrderWithEachNewRowsStoredMode) {
    account = {{fingerprint('a'), "Pixel 10"}, {fingerprint('b'), "pixel 9"}, {fingerprint('c'), "Galaxy"},
               {fingerprint('d'), "Tab"}};
    defaults->set("device-mode." + fingerprint('a'), 3);    // Duzu
    defaults->set("device-mode." + fingerprint('b'), 99);   // out of range: the default
    defaults->set("device-mode." + fingerprint('c'), -40);  // out of range: the default
    devices.reconcile();

    // Numbers compare as numbers and case does not count.
    EXPECT_EQ(order(), (std::vector<std::string>{"Galaxy", "pixel 9", "Pixel 10", "Tab"}));
    const auto mode = [&](char c) { return findDeviceRow(devices.rows().get(), fingerprint(c))->mode; };
    EXPECT_EQ(mode('a'), BridgeMode::flow);
    EXPECT_EQ(mode('b'), BridgeMode::display);
    EXPECT_EQ(mode('c'), BridgeMode::display);
    EXPECT_EQ(mode('d'), BridgeMode::display);
    EXPECT_EQ(shownNames.size(), 4u);
    EXPECT_TRUE(several);

    // A row already shown keeps what other areas set on it; a stored mode no longer applies.
    devices.update(fingerprint('d'), [](DeviceRow& row) {
        row.mode = BridgeMode::mirror;
        row.message = "Ready";
    });
    defaults->set("device-mode." + fingerprint('d'), 3);
    account[fingerprint('d')] = "Tab S";
    devices.reconcile();
    const auto* tab = findDeviceRow(devices.rows().get(), fingerprint('d'));
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->mode, BridgeMode::mirror);
    EXPECT_EQ(tab->message, "Ready");
    EXPECT_EQ(tab->name, "Tab S");
}

TEST_F(DevicesArea, ADeviceNoLongerKnownLosesItsChannelAndItsSession) {
    account = {{fingerprint('a'), "Pixel"}};
    channels.connectedIDs = {fingerprint('a'), fingerprint('e')};
    ledger.modes = {{fingerprint('a'), BridgeMode::mirror}, {fingerprint('f'), BridgeMode::mirror}};
    devices.reconcile();

    EXPECT_EQ(removed, std::vector<std::string>{fingerprint('e')});
    ASSERT_EQ(sessions.stops.size(), 1u);
    EXPECT_EQ(sessions.stops[0].first, fingerprint('f'));
    EXPECT_EQ(sessions.stops[0].second, SessionCause::stoppedOnMac);
    EXPECT_EQ(order(), std::vector<std::string>{"Pixel"});
    EXPECT_FALSE(several);
}

TEST_F(DevicesArea, ChangingARowThatIsNotThereTellsNoOne) {
    account = {{fingerprint('a'), "Pixel"}};
    devices.reconcile();
    int heard = 0;
    const auto watch = devices.rows().observe([&](const std::vector<DeviceRow>&) { ++heard; });

    devices.update(fingerprint('z'), [](DeviceRow& row) { row.message = "Ready"; });
    EXPECT_EQ(heard, 0);
    devices.update(fingerprint('a'), [](DeviceRow& row) { row.message = "Ready"; });
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(devices.rows()->front().message, "Ready");

    // An unchanged pass publishes nothing either.
    devices.reconcile();
    EXPECT_EQ(heard, 1);
}

TEST_F(DevicesArea, StaleSettingsArePrunedOnceWhenPairingExistsAndTheAccountHasSettled) {
    test::TempHome home;
    const auto store = std::make_shared<ProtectedConnectionStore>(Uuid::random().upper());
    TrustedConnectionPeer paired;
    paired.fingerprint = fingerprint('a');
    paired.displayName = "Pixel";
    paired.modes = {1};
    (void)store->approve(paired);
    account = {{fingerprint('b'), "Tab"}};
    for (char c : {'a', 'b', 'e'}) defaults->set(std::string("device-mode.") + fingerprint(c), 3);

    // No pairing controller yet, then an account whose registry has not loaded: nothing goes.
    devices.reconcile();
    pairing = LocalPairingController::create(store, main);
    accountSettled = false;
    devices.reconcile();
    EXPECT_TRUE(defaults->contains("device-mode." + fingerprint('e')));

    // Settled: the device neither paired nor the account's loses its settings, once per run.
    accountSettled = true;
    devices.reconcile();
    EXPECT_TRUE(defaults->contains("device-mode." + fingerprint('a')));
    EXPECT_TRUE(defaults->contains("device-mode." + fingerprint('b')));
    EXPECT_FALSE(defaults->contains("device-mode." + fingerprint('e')));
    EXPECT_EQ(settingsCleared, 1);
    defaults->set("device-mode." + fingerprint('f'), 3);
    devices.reconcile();
    EXPECT_TRUE(defaults->contains("device-mode." + fingerprint('f')));
    EXPECT_EQ(settingsCleared, 1);
    pairing->cancel();
}

// A phone paired here that the account lists too is shown by the name its pairing keeps, in its
// row and in its notifications.
TEST_F(DevicesArea, APhonePairedHereIsNamedByItsPairingOverTheAccount) {
    test::TempHome home;
    const auto store = std::make_shared<ProtectedConnectionStore>(Uuid::random().upper());
    TrustedConnectionPeer paired;
    paired.fingerprint = fingerprint('a');
    paired.displayName = "Kitchen Pixel";
    paired.modes = {1};
    (void)store->approve(paired);
    pairing = LocalPairingController::create(store, main);
    account = {{fingerprint('a'), "Pixel 8"}, {fingerprint('b'), "Tab"}};
    devices.reconcile();

    EXPECT_EQ(order(), (std::vector<std::string>{"Kitchen Pixel", "Tab"}));
    const auto* row = findDeviceRow(devices.rows().get(), fingerprint('a'));
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->locallyPaired);
    EXPECT_EQ(shownNames[fingerprint('a')], "Kitchen Pixel");
    EXPECT_EQ(shownNames[fingerprint('b')], "Tab");
    pairing->cancel();
}

TEST_F(DevicesArea, TheDeviceKeyIsTheHardwareIDsKeyForThePeerAndNoneWithoutAMachineID) {
    const auto key = devices.deviceKey(fingerprint('a'));
    EXPECT_EQ(key.has_value(), !Devices::hardwareID().empty());
    EXPECT_EQ(devices.deviceKey(fingerprint('a')), key);
    if (key) {
        EXPECT_NE(devices.deviceKey(fingerprint('b')), key);
    }
}

TEST_F(DevicesArea, ACallFromAnotherThreadAbortsNamingIt) {
    ASSERT_TRUE(mainQueueChecksEnabled());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread other([&] { devices.reconcile(); });
            other.join();
        },
        "Devices::reconcile.*off its main queue");
}

}  // namespace
}  // namespace tandril
