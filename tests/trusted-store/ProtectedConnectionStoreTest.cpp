#include "trusted-store/ProtectedConnectionStore.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/pairing/PairingTestHome.h"
#include "control-link/ConnectionError.h"
#include "control-link/IdentityWire.h"

namespace tandril {
namespace protected_connection_store_test {

using testing::fingerprintOf;

TrustedConnectionPeer peer(const std::string& fingerprint, std::set<std::uint8_t> modes = {1},
                           std::optional<std::string> key = std::nullopt) {
    TrustedConnectionPeer p;
    p.fingerprint = fingerprint;
    p.displayName = "Phone " + fingerprint.substr(0, 2);
    p.modes = std::move(modes);
    p.deviceKey = std::move(key);
    return p;
}

ConnectionError::Kind kindOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const ConnectionError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no ConnectionError";
    return ConnectionError::Kind::reused;
}

class ProtectedConnectionStoreTest : public ::testing::Test {
protected:
    testing::PairingTestHome home;
    ProtectedConnectionStore store;

    Bytes rawItem(const std::string& account) {
        Bytes out;
        EXPECT_EQ(home.protectedKeychain->copy(store.service(), account, out), KeychainStatus::success);
        return out;
    }
};

TEST_F(ProtectedConnectionStoreTest, FirstStartCreatesOneLastingIdentity) {
    const auto loaded = store.loadPeers();
    EXPECT_TRUE(loaded.peers.empty());
    EXPECT_TRUE(loaded.collapsed.empty());
    const auto first = store.identity();
    EXPECT_EQ(rawItem("identity").size(), 32u);
    home.reopenKeychains();
    ProtectedConnectionStore reopened;
    EXPECT_EQ(reopened.identity().publicKey(), first.publicKey());
    EXPECT_EQ(store.service(), "dev.tandril.continuity.connection.v1");

    // The store's files are private to the user.
    struct stat info {};
    ASSERT_EQ(::stat((home.root() / "keychain").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);
}

TEST_F(ProtectedConnectionStoreTest, MissingIdentityBesidePeersIsNeverReplaced) {
    (void)store.approve(peer(fingerprintOf('a')));
    ASSERT_EQ(home.protectedKeychain->remove(store.service(), "identity"), KeychainStatus::success);
    EXPECT_EQ(kindOf([&] { (void)store.identity(); }), ConnectionError::Kind::unauthorized);
    Bytes out;
    EXPECT_EQ(home.protectedKeychain->copy(store.service(), "identity", out), KeychainStatus::itemNotFound);
}

TEST_F(ProtectedConnectionStoreTest, CorruptItemsAreReportedAndKept) {
    const Bytes shortKey(31, 7);
    ASSERT_EQ(home.protectedKeychain->add(store.service(), "identity", shortKey), KeychainStatus::success);
    EXPECT_THROW((void)store.identity(), crypto::CryptoError);
    EXPECT_EQ(rawItem("identity"), shortKey);

    const std::string garbage = R"([{"fingerprint":"x","displayName":"y","modes":[1,300]}])";
    ASSERT_EQ(home.protectedKeychain->add(store.service(), "peers", asBytes(garbage)), KeychainStatus::success);
    EXPECT_THROW((void)store.loadPeers(), PeerListDecodingError);
    EXPECT_THROW((void)store.permits("x", 1), PeerListDecodingError);
    EXPECT_THROW(store.revoke("x"), PeerListDecodingError);
    EXPECT_EQ(asString(rawItem("peers")), garbage);
}

TEST_F(ProtectedConnectionStoreTest, InvalidPeersAreRefusedBeforeAnyKeychainAccess) {
    const TrustedConnectionPeer invalid[] = {
        peer(std::string(64, 'A')),
        peer(std::string(63, 'a')),
        peer(fingerprintOf('a'), {}),
        peer(fingerprintOf('a'), {1, 4}),
        peer(fingerprintOf('a'), {1}, std::string(63, 'b')),
    };
    home.protectedKeychain->setFailure(KeychainStatus::ioError);
    for (const auto& p : invalid) {
        EXPECT_EQ(kindOf([&] { (void)store.approve(p); }), ConnectionError::Kind::malformed) << p.fingerprint;
    }
    home.protectedKeychain->setFailure(std::nullopt);
    EXPECT_TRUE(store.peers().empty());
}

TEST_F(ProtectedConnectionStoreTest, ApprovedPeerPermitsItsModesUntilPaused) {
    auto p = peer(fingerprintOf('a'), {1, 2, 3}, fingerprintOf('b'));
    p.ownName = std::string("Pixel");
    (void)store.approve(p);
    EXPECT_TRUE(store.permits(p.fingerprint, 2));
    EXPECT_FALSE(store.permits(p.fingerprint, 4));
    EXPECT_FALSE(store.permits(fingerprintOf('c'), 1));
    EXPECT_EQ(store.peers(), std::vector<TrustedConnectionPeer>{p});
    p.paused = true;
    (void)store.approve(p);
    EXPECT_FALSE(store.permits(p.fingerprint, 1));

    store.revoke(fingerprintOf('c'));  // unknown: the list is rewritten unchanged
    EXPECT_EQ(store.peers().size(), 1u);
    store.revoke(p.fingerprint);
    EXPECT_TRUE(store.peers().empty());
}

TEST_F(ProtectedConnectionStoreTest, DuplicateDeviceKeysCollapseOnLoadAndAreWrittenBackOnceSettled) {
    const std::string stored = "[{\"fingerprint\":\"" + fingerprintOf('a') + "\",\"displayName\":\"A\",\"modes\":[1],\"deviceKey\":\"" +
                               std::string(64, 'f') + "\"},{\"fingerprint\":\"" + fingerprintOf('c') +
                               "\",\"displayName\":\"C\",\"modes\":[1,1],\"deviceKey\":\"" + std::string(64, 'f') +
                               "\",\"unknown\":5,\"paused\":null}]";
    (void)store.identity();
    ASSERT_EQ(home.protectedKeychain->add(store.service(), "peers", asBytes(stored)), KeychainStatus::success);
    const auto loaded = store.loadPeers();
    ASSERT_EQ(loaded.peers.size(), 1u);
    EXPECT_EQ(loaded.peers[0].fingerprint, fingerprintOf('c'));
    EXPECT_EQ(loaded.peers[0].modes, std::set<std::uint8_t>{1});
    ASSERT_EQ(loaded.collapsed.size(), 1u);
    EXPECT_EQ(loaded.collapsed[0], (DeviceIdentity::Replacement{fingerprintOf('a'), fingerprintOf('c')}));
    // The earlier pairing stays stored, never trusted, until its settings have moved.
    EXPECT_EQ(asString(rawItem("peers")), stored);
    EXPECT_FALSE(store.permits(fingerprintOf('a'), 1));
    EXPECT_TRUE(store.permits(fingerprintOf('c'), 1));

    // Other changes keep it waiting; a reader still sees one pairing of the device.
    (void)store.approve(peer(fingerprintOf('d')));
    store.revoke(fingerprintOf('e'));
    EXPECT_EQ(PeerListCodec::decode(rawItem("peers")).size(), 3u);
    EXPECT_EQ(store.peers().size(), 2u);
    EXPECT_EQ(store.loadPeers().collapsed, loaded.collapsed);

    store.settle({fingerprintOf('a')});
    const auto settled = PeerListCodec::decode(rawItem("peers"));
    ASSERT_EQ(settled.size(), 2u);
    EXPECT_EQ(settled[0].fingerprint, fingerprintOf('c'));
    EXPECT_TRUE(store.loadPeers().collapsed.empty());
}

TEST_F(ProtectedConnectionStoreTest, ARePairKeepsTheReplacedPairingUntilSettledAndForgettingTheDeviceDropsBoth) {
    const std::string key(64, 'f');
    (void)store.approve(peer(fingerprintOf('a'), {1}, key));
    EXPECT_EQ(store.approve(peer(fingerprintOf('b'), {1}, key)), std::vector<std::string>{fingerprintOf('a')});
    EXPECT_FALSE(store.permits(fingerprintOf('a'), 1));
    const auto loaded = store.loadPeers();
    ASSERT_EQ(loaded.collapsed.size(), 1u);
    EXPECT_EQ(loaded.collapsed[0], (DeviceIdentity::Replacement{fingerprintOf('a'), fingerprintOf('b')}));
    store.settle({});  // nothing moved: it stays
    EXPECT_EQ(PeerListCodec::decode(rawItem("peers")).size(), 2u);
    store.revoke(fingerprintOf('b'));
    EXPECT_TRUE(PeerListCodec::decode(rawItem("peers")).empty());
}

TEST_F(ProtectedConnectionStoreTest, ForgettingTheReplacedPairingItselfDropsItFromTheDisk) {
    const std::string key(64, 'f');
    (void)store.approve(peer(fingerprintOf('a'), {1}, key));
    (void)store.approve(peer(fingerprintOf('b'), {1}, key));
    store.revoke(fingerprintOf('a'));
    const auto left = PeerListCodec::decode(rawItem("peers"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].fingerprint, fingerprintOf('b'));
    EXPECT_TRUE(store.loadPeers().collapsed.empty());
}

TEST_F(ProtectedConnectionStoreTest, AccountStoresAreSeparatePerUser) {
    ProtectedConnectionStore first(std::nullopt, std::string("user-1"));
    ProtectedConnectionStore second(std::nullopt, std::string("user-2"));
    EXPECT_EQ(first.service(), "dev.tandril.continuity.connection.v1.account." + IdentityWire::fingerprint(asBytes("user-1")));
    EXPECT_NE(first.identity().publicKey(), second.identity().publicKey());
    Bytes out;
    EXPECT_EQ(home.protectedKeychain->copy(store.service(), "identity", out), KeychainStatus::itemNotFound);

    auto defaults = UserDefaults::standard();
    defaults->set(StorageProfile::defaultsKey, "Lab");
    EXPECT_EQ(ProtectedConnectionStore().service(), "dev.tandril.continuity.connection.v1.profile.Lab");
    EXPECT_EQ(ProtectedConnectionStore(std::nullopt, std::string("u")).service(),
              "dev.tandril.continuity.connection.v1.account." + IdentityWire::fingerprint(asBytes("u")) + ".profile.Lab");
}

TEST_F(ProtectedConnectionStoreTest, TestNamespaceCleansUpOnlyWhatItAdded) {
    const std::string space = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    {
        ProtectedConnectionStore earlier(space);
        (void)earlier.identity();  // existed before the next store opened
    }
    ProtectedConnectionStore store2(space);
    EXPECT_EQ(store2.service(), "dev.tandril.continuity.connection.v1.test." + space);
    (void)store2.approve(peer(fingerprintOf('a')));
    (void)store2.approve(peer(fingerprintOf('b')));  // an update: still one created account
    EXPECT_EQ(store2.createdAccounts(), std::set<std::string>{"peers"});
    store2.cleanupCreatedTestStorage();
    EXPECT_TRUE(store2.createdAccounts().empty());
    EXPECT_FALSE(store2.testStorageIsEmpty());  // the earlier identity stays
    // A list it only wrote over is not its own either: the cleanup leaves it, with what it added.
    const std::string another = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
    {
        ProtectedConnectionStore first(another);
        (void)first.approve(peer(fingerprintOf('c')));
    }
    ProtectedConnectionStore second(another);
    (void)second.approve(peer(fingerprintOf('d')));
    EXPECT_TRUE(second.createdAccounts().empty());
    second.cleanupCreatedTestStorage();
    EXPECT_EQ(second.peers().size(), 2u);
    EXPECT_EQ(kindOf([&] { store.cleanupCreatedTestStorage(); }), ConnectionError::Kind::unauthorized);
    EXPECT_EQ(kindOf([&] { (void)store.testStorageIsEmpty(); }), ConnectionError::Kind::unauthorized);
}

TEST_F(ProtectedConnectionStoreTest, KeychainFailuresCarryTheirStatus) {
    ASSERT_TRUE(AppKeychain::dataProtection());  // probed before the keychain breaks
    home.protectedKeychain->setFailure(KeychainStatus::ioError);
    try {
        (void)store.identity();
        FAIL();
    } catch (const ConnectionError& error) {
        EXPECT_EQ(error.kind(), ConnectionError::Kind::storage);
        EXPECT_EQ(error.status(), static_cast<std::int32_t>(KeychainStatus::ioError));
    }
}

TEST(ConnectionSessionRegistry, RevocationClosesLiveSessionsAndBlocksUntilReapproved) {
    std::set<std::string> permitted{"a"};
    std::vector<std::string> events;
    bool failPersist = false;
    ConnectionSessionRegistry registry([&](const std::string& f, std::uint8_t) { return permitted.count(f) > 0; },
                                       [&](const std::string& f) {
                                           events.push_back("persist " + f);
                                           if (failPersist) throw ConnectionError::storage(-1);
                                       });
    int refusedCloses = 0;
    EXPECT_THROW(registry.admit("b", 1, [&] { ++refusedCloses; }), ConnectionError);
    EXPECT_EQ(refusedCloses, 1);

    const auto one = registry.admit("a", 1, [&] { events.push_back("close 1"); });
    (void)registry.admit("a", 1, [&] { events.push_back("close 2"); });
    const auto removed = registry.admit("a", 1, [&] { events.push_back("close removed"); });
    registry.remove(removed);
    failPersist = true;
    EXPECT_THROW(registry.revoke("a"), ConnectionError);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], "persist a");
    EXPECT_EQ(std::set<std::string>(events.begin() + 1, events.end()), (std::set<std::string>{"close 1", "close 2"}));
    EXPECT_EQ(registry.sessionCount(), 0u);
    (void)one;

    int closes = 0;
    EXPECT_THROW(registry.admit("a", 1, [&] { ++closes; }), ConnectionError);  // still denied
    registry.didExplicitlyReapprove("a");
    EXPECT_NO_THROW((void)registry.admit("a", 1, [&] { ++closes; }));
    EXPECT_EQ(closes, 1);
}

}  // namespace protected_connection_store_test
}  // namespace tandril
