// The Mac-back beacons on their own: who hears the beacon (registered, paired and without a link,
// and only while nothing holds it back), the book kept across a reload, and the main-queue check.
#include <gtest/gtest.h>

#include <thread>

#include "app/beacon/MacBackWire.h"
#include "app/orchestration/mac-back/MacBackBeacons.h"
#include "support/areas/FakeChannelDirectory.h"
#include "support/areas/FakeHostState.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/MainQueueCheck.h"
#include "platform/keychain/Keychain.h"
#include "platform/net/Udp.h"

namespace tandril {
namespace {

const std::string mac = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string phoneA(64, 'a'), phoneB(64, 'b'), phoneC(64, 'c');

struct MacBackArea : ::testing::Test {
    MainQueue main;
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("mac-back-test", std::make_shared<MemoryDefaultsStore>());
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    test::FakeHostState host;             // asleep: the beacons are held
    test::FakeChannelDirectory channels;  // the phones linked over Wi-Fi
    bool paired = true;
    std::set<std::string> allowed = {phoneA, phoneC};
    std::vector<std::string> lines;
    std::unique_ptr<MacBackBeacons> beacons = make();

    std::unique_ptr<MacBackBeacons> make() {
        MacBackBeacons::Services services{main, *defaults, host, channels};
        services.pairing = [this]() -> std::optional<MacBackBeacons::Pairing> {
            if (!paired) return std::nullopt;
            return MacBackBeacons::Pairing{mac, allowed};
        };
        services.wallNow = [] { return 1.8e9; };
        services.record = [this](const std::string& category, const std::string& message) {
            lines.push_back("[" + category + "] " + message);
        };
        return std::make_unique<MacBackBeacons>(std::move(services));
    }
};

TEST_F(MacBackArea, OnlyRegisteredPairedPhonesWithoutALinkHearTheBeaconAndOnlyWhenNothingHoldsIt) {
    beacons->load(keychain, std::make_shared<MacBackSender>());
    net::UdpReceiver listener("127.0.0.1", 0), other("127.0.0.1", 0);
    const auto keyA = beacons->listen(phoneA, "127.0.0.1", listener.port());
    ASSERT_TRUE(keyA);
    ASSERT_TRUE(beacons->listen(phoneB, "127.0.0.1", other.port()));  // registered, no longer paired
    ASSERT_TRUE(beacons->listen(phoneC, "127.0.0.1", other.port()));  // registered, paired, linked below

    struct Case {
        const char* what;
        bool held, paired;
        std::set<std::string> linked;
        std::optional<std::string> line;  // none: no beacon at all
    };
    const std::vector<Case> cases = {
        {"asleep or quitting", true, true, {phoneC}, std::nullopt},
        {"no pairing yet", false, false, {phoneC}, std::nullopt},
        {"every paired phone linked", false, true, {phoneA, phoneC}, std::nullopt},
        {"one paired phone without a link", false, true, {phoneC}, "[base-link] back wake phones=1"},
        {"two paired phones without a link", false, true, {}, "[base-link] back wake phones=2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host.sleeping = c.held;
        paired = c.paired;
        channels.wifiLinkedIDs = c.linked;
        lines.clear();
        beacons->announce(MacBackTrigger::wake);
        EXPECT_EQ(lines, c.line ? std::vector<std::string>{*c.line} : std::vector<std::string>{});
    }

    // What phone A heard is a beacon from this computer under its own key.
    const auto packet = listener.receive(10);
    ASSERT_TRUE(packet);
    const auto read = MacBackWire::verify(*packet, *keyA);
    ASSERT_TRUE(read);
    EXPECT_EQ(toHex(ByteView(read->mac)), mac.substr(0, 32));
}

TEST_F(MacBackArea, TheBookOutlivesAReloadAndForgettingClearsTheKey) {
    // Before the book is loaded nothing is stored and nothing is sent.
    ASSERT_TRUE(beacons->listen(phoneB, "127.0.0.1", 40000));
    beacons->announce(MacBackTrigger::launch);
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(defaults->object(MacBackBook::defaultsKey));

    beacons->load(keychain, std::make_shared<MacBackSender>());
    const auto key = beacons->listen(phoneA, "127.0.0.1", 40000);
    ASSERT_TRUE(key);
    EXPECT_FALSE(beacons->listen(phoneC, "127.0.0.1", 1023)) << "a port below 1024 is refused";

    auto again = make();
    again->load(keychain, std::make_shared<MacBackSender>());
    ASSERT_EQ(again->book().phones().size(), 1u);
    EXPECT_EQ(again->book().phones().at(phoneA).key, *key);
    EXPECT_EQ(again->listen(phoneA, "127.0.0.1", 40002), key) << "a phone registering again keeps its key";

    again->forget(phoneA);
    EXPECT_TRUE(again->book().phones().empty());
    Bytes stored;
    EXPECT_EQ(keychain->copy(MacBackStore::service, phoneA, stored), KeychainStatus::itemNotFound);
}

TEST_F(MacBackArea, ACallFromAnotherThreadAbortsNamingIt) {
    ASSERT_TRUE(mainQueueChecksEnabled());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread other([&] { beacons->announce(MacBackTrigger::wake); });
            other.join();
        },
        "MacBackBeacons::announce.*off its main queue");
}

}  // namespace
}  // namespace tandril
