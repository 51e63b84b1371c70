// The Mac-back beacon: its packet, the book of registered phones, where the book is kept, and the
// UDP sends between two network namespaces.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/beacon/MacBackBook.h"
#include "app/beacon/MacBackWire.h"
#include "platform/common/Bytes.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/keychain/Keychain.h"
#include "platform/net/Udp.h"
#include "support/TempHome.h"
#include "support/pairing/NetworkSandbox.h"
#include "support/Facility.h"

namespace tandril {
namespace {

const std::string macFingerprint = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
Bytes key(std::uint8_t fill = 7) { return Bytes(32, fill); }

TEST(MacBackWire, ThePacketCarriesTheMacTheTimeAndAMacOverBoth) {
    const auto packet = MacBackWire::packet(macFingerprint, key(), 0x0102030405060708ULL);
    ASSERT_TRUE(packet);
    ASSERT_EQ(packet->size(), 64u);
    EXPECT_EQ(std::string(packet->begin(), packet->begin() + 8), "TANBACK1");
    EXPECT_EQ(toHex(ByteView(*packet).subspan(8, 16)), macFingerprint.substr(0, 32));
    EXPECT_EQ(toHex(ByteView(*packet).subspan(24, 8)), "0102030405060708");
    const auto beacon = MacBackWire::verify(*packet, key());
    ASSERT_TRUE(beacon);
    EXPECT_EQ(beacon->millis, 0x0102030405060708ULL);
    for (std::size_t i = 0; i < 32; ++i) {
        auto changed = *packet;
        changed[i] ^= 0x01;
        EXPECT_FALSE(MacBackWire::verify(changed, key())) << "byte " << i;
    }
    EXPECT_FALSE(MacBackWire::verify(*packet, key(8))) << "another phone's key";
    EXPECT_FALSE(MacBackWire::verify(ByteView(*packet).first(63), key()));
    // Upper-case digits read the same.
    std::string upper = macFingerprint;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(MacBackWire::packet(upper, key(), 1), MacBackWire::packet(macFingerprint, key(), 1));
}

TEST(MacBackWire, NoPacketForABadKeyOrFingerprint) {
    EXPECT_FALSE(MacBackWire::packet(macFingerprint, Bytes(31, 1), 1));
    EXPECT_FALSE(MacBackWire::packet(macFingerprint, Bytes(33, 1), 1));
    EXPECT_FALSE(MacBackWire::packet(macFingerprint.substr(0, 31), key(), 1));
    EXPECT_FALSE(MacBackWire::packet("zz" + macFingerprint.substr(2), key(), 1));
    const auto message = MacBackWire::keyMessage(key());
    EXPECT_EQ(message, nlohmann::json({{"type", "mac-back-key"}, {"version", 1}, {"key", toBase64(key())}}));
}

TEST(MacBackBook, RegistrationsAreBoundedAndKeepTheirKey) {
    struct Case {
        std::int64_t port;
        std::string host;
        bool accepted;
    };
    const std::vector<Case> cases = {{1023, "10.0.0.2", false}, {1024, "10.0.0.2", true},  {65535, "10.0.0.2", true},
                                     {65536, "10.0.0.2", false}, {0, "10.0.0.2", false},    {-1, "10.0.0.2", false},
                                     {4000, "", false},          {4000, "10.0.0.2|1", false}};
    for (const auto& c : cases) {
        MacBackBook book;
        const auto answer = book.listen("phone", c.host, c.port, [] { return key(); });
        EXPECT_EQ(answer.has_value(), c.accepted) << c.port << " " << c.host;
        EXPECT_EQ(book.phones().size(), c.accepted ? 1u : 0u);
    }
    MacBackBook book;
    int made = 0;
    const auto first = book.listen("phone", "10.0.0.2", 4000, [&] { return key(static_cast<std::uint8_t>(++made)); });
    const auto second = book.listen("phone", "10.0.0.9", 4100, [&] { return key(static_cast<std::uint8_t>(++made)); });
    EXPECT_EQ(first, second);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(book.persisted(), (std::map<std::string, std::string>{{"phone", "10.0.0.9|4100"}}));
}

TEST(MacBackBook, TargetsArePairedPhonesWithoutALinkInFingerprintOrder) {
    MacBackBook book;
    for (const char* fp : {"c", "a", "b", "d"}) book.listen(fp, "10.0.0.2", 4000, [] { return key(); });
    const auto targets = book.targets({"a", "b", "c"}, {"b"});
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].first, "a");
    EXPECT_EQ(targets[1].first, "c");
    book.forget("a");
    EXPECT_EQ(book.targets({"a", "c"}, {}).size(), 1u);
}

struct MacBackStoreTest : ::testing::Test {
    test::TempHome home;
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("app.tandril.pellion", std::make_shared<FileDefaultsStore>());
    FileKeychain keychain;
};

TEST_F(MacBackStoreTest, HostsAndPortsGoToTheDefaultsAndKeysToTheKeychain) {
    MacBackBook book;
    book.listen("phone", "10.0.0.2", 4000, [] { return key(9); });
    MacBackStore::save(MacBackBook(), book, *defaults, keychain);
    EXPECT_EQ(defaults->object(MacBackBook::defaultsKey), nlohmann::json({{"phone", "10.0.0.2|4000"}}));
    Bytes stored;
    ASSERT_EQ(keychain.copy(MacBackStore::service, "phone", stored), KeychainStatus::success);
    EXPECT_EQ(stored, key(9));
    EXPECT_EQ(test::readFile(FileDefaultsStore().fileFor(defaults->domain())).find(toBase64(key(9))), std::string::npos);

    const auto loaded = MacBackStore::load(*defaults, keychain);
    EXPECT_EQ(loaded, book);
    // A key the keychain holds at another length is no key: that phone registers again.
    auto withShortKey = defaults->object(MacBackBook::defaultsKey).value();
    withShortKey["short"] = "10.0.0.7|4005";
    defaults->setObject(MacBackBook::defaultsKey, withShortKey);
    ASSERT_EQ(keychain.add(MacBackStore::service, "short", Bytes(16, 1)), KeychainStatus::success);
    EXPECT_EQ(MacBackStore::load(*defaults, keychain), book);
    defaults->setObject(MacBackBook::defaultsKey, {{"phone", "10.0.0.2|4000"}});

    MacBackBook none = loaded;
    none.forget("phone");
    MacBackStore::save(loaded, none, *defaults, keychain);
    EXPECT_EQ(keychain.copy(MacBackStore::service, "phone", stored), KeychainStatus::itemNotFound);
    EXPECT_EQ(defaults->object(MacBackBook::defaultsKey), nlohmann::json::object());
}

TEST_F(MacBackStoreTest, TheEarlierFormIsReadOnceAndItsKeysLeaveTheDefaults) {
    defaults->setObject(MacBackBook::defaultsKey,
                        {{"old", "10.0.0.3|4001|" + toBase64(key(3))},
                         {"nohost", "|4002"},
                         {"nokey", "10.0.0.4|4003"},
                         {"badport", "10.0.0.5|70000"},
                         {"shortkey", "10.0.0.6|4004|" + toBase64(Bytes(16, 1))}});
    const auto book = MacBackStore::load(*defaults, keychain);
    ASSERT_EQ(book.phones().size(), 1u);
    EXPECT_EQ(book.phones().at("old"), (MacBackBook::Phone{"10.0.0.3", 4001, key(3)}));
    EXPECT_EQ(defaults->object(MacBackBook::defaultsKey), nlohmann::json({{"old", "10.0.0.3|4001"}}));
    Bytes stored;
    ASSERT_EQ(keychain.copy(MacBackStore::service, "old", stored), KeychainStatus::success);
    EXPECT_EQ(stored, key(3));
    EXPECT_EQ(MacBackStore::load(*defaults, keychain), book) << "read again from the current form";
}

// One value that is not text and the whole map is set aside: the book starts empty, nothing is moved
// to the keychain, and the stored map is left as it was.
TEST_F(MacBackStoreTest, AMapWithAValueThatIsNotTextLoadsEmpty) {
    const nlohmann::json stored = {{"good", "10.0.0.2|4000"}, {"old", "10.0.0.3|4001|" + toBase64(key(3))}, {"number", 5}};
    defaults->setObject(MacBackBook::defaultsKey, stored);
    ASSERT_EQ(keychain.add(MacBackStore::service, "good", key(9)), KeychainStatus::success);
    const auto book = MacBackStore::load(*defaults, keychain);
    EXPECT_TRUE(book.phones().empty());
    EXPECT_EQ(defaults->object(MacBackBook::defaultsKey), stored);
    Bytes moved;
    EXPECT_EQ(keychain.copy(MacBackStore::service, "old", moved), KeychainStatus::itemNotFound);
}

// Two namespaces joined by a veth pair: the Mac's side sends, the phone's side listens.
TEST(MacBackSender, EachBeaconArrivesTwiceAboutAThirdOfASecondApart) {
    if (const auto why = support::NetworkNamespace::unavailableReason()) TANDRIL_NEEDS_FACILITY(*why);
    support::NetworkNamespace mac;
    support::NetworkNamespace phone;
    ASSERT_TRUE(mac.addVethPair("tmb0", "tmb1", "10.79.0.1/24"));
    ASSERT_EQ(mac.run("ip link set tmb1 netns " + phone.name()), 0);
    ASSERT_EQ(phone.run("ip addr add 10.79.0.2/24 dev tmb1 && ip link set tmb1 up && ip link set lo up"), 0);

    std::optional<net::UdpReceiver> receiver;
    {
        support::NetworkNamespace::Entered inside(phone);
        ASSERT_TRUE(inside.ok());
        receiver.emplace("10.79.0.2", 0);
    }
    const auto packet = *MacBackWire::packet(macFingerprint, key(), 42);
    {
        MacBackSender sender;
        {
            support::NetworkNamespace::Entered inside(mac);
            ASSERT_TRUE(inside.ok());
            sender.send(packet, "10.79.0.2", receiver->port());
        }
        const auto first = receiver->receive(10);
        const auto firstAt = std::chrono::steady_clock::now();
        ASSERT_TRUE(first);
        const auto second = receiver->receive(10);
        const double apart = std::chrono::duration<double>(std::chrono::steady_clock::now() - firstAt).count();
        ASSERT_TRUE(second);
        EXPECT_EQ(*first, packet);
        EXPECT_EQ(*second, packet);
        EXPECT_GE(apart, 0.25);
        EXPECT_FALSE(receiver->receive(0.6)) << "two sends, no more";
    }
    // A host that is not a numeric address sends nothing and does not fail.
    MacBackSender sender;
    sender.send(packet, "phone.local", 4000);
    sender.send(packet, "10.79.0.2", 0);
}

}  // namespace
}  // namespace tandril
