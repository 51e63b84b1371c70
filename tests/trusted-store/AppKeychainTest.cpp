#include "trusted-store/AppKeychain.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "control-link/ConnectionError.h"
#include "support/Facility.h"
#include "support/TempHome.h"
#include "support/pairing/PairingTestHome.h"
#include "platform/common/AtomicFile.h"
#include "platform/common/Identifiers.h"
#include "platform/defaults/UserDefaults.h"
#include "trusted-store/ProtectedConnectionStore.h"

namespace tandril {
namespace {

namespace fs = std::filesystem;

KeychainQuery itemQuery(const std::string& account) { return {"dev.tandril.test.service", account, false, std::nullopt}; }

TEST(AppKeychain, WriteAddsThenUpdatesAndReadFindsMissingItems) {
    testing::PairingTestHome home;
    EXPECT_TRUE(AppKeychain::dataProtection());
    const auto missing = AppKeychain::read(itemQuery("a"));
    EXPECT_EQ(missing.status, errSecItemNotFound);
    EXPECT_FALSE(missing.data);

    const Bytes first{1, 2, 3};
    const auto added = AppKeychain::write(itemQuery("a"), first);
    EXPECT_EQ(added.status, errSecSuccess);
    EXPECT_TRUE(added.added);
    const Bytes second{9};
    const auto updated = AppKeychain::write(itemQuery("a"), second);
    EXPECT_EQ(updated.status, errSecSuccess);
    EXPECT_FALSE(updated.added);
    const auto read = AppKeychain::read(itemQuery("a"));
    ASSERT_TRUE(read.data);
    EXPECT_EQ(Bytes(read.data->view().begin(), read.data->view().end()), second);

    EXPECT_EQ(AppKeychain::deleteItem(itemQuery("a")), errSecSuccess);
    EXPECT_EQ(AppKeychain::deleteItem(itemQuery("a")), errSecItemNotFound);
}

TEST(AppKeychain, LeftoverProbeStillChoosesDataProtectionAndIsDeleted) {
    auto protectedStore = std::make_shared<MemoryKeychain>();
    auto fileStore = std::make_shared<MemoryKeychain>();
    const Bytes one{1};
    ASSERT_EQ(protectedStore->add(AppKeychain::probeService(), "probe", one), KeychainStatus::success);
    AppKeychain::useStoresForTesting(protectedStore, fileStore);
    EXPECT_EQ(AppKeychain::dataProtectionProbeStatus(), errSecDuplicateItem);
    EXPECT_TRUE(AppKeychain::dataProtection());
    Bytes out;
    EXPECT_EQ(protectedStore->copy(AppKeychain::probeService(), "probe", out), KeychainStatus::itemNotFound);
    EXPECT_EQ(AppKeychain::probeService(), identifiers::developer(".continuity.keychain-probe"));

    ASSERT_EQ(AppKeychain::write(itemQuery("x"), one).status, errSecSuccess);
    EXPECT_EQ(protectedStore->copy("dev.tandril.test.service", "x", out), KeychainStatus::success);
    EXPECT_EQ(fileStore->copy("dev.tandril.test.service", "x", out), KeychainStatus::itemNotFound);
    AppKeychain::useStoresForTesting(nullptr, nullptr);
}

TEST(AppKeychain, FailedProbeSendsItemsToTheFileKeychainForTheProcess) {
    auto protectedStore = std::make_shared<MemoryKeychain>();
    auto fileStore = std::make_shared<MemoryKeychain>();
    protectedStore->setFailure(KeychainStatus::missingEntitlement);
    AppKeychain::useStoresForTesting(protectedStore, fileStore);
    EXPECT_EQ(AppKeychain::dataProtectionProbeStatus(), static_cast<std::int32_t>(KeychainStatus::missingEntitlement));
    EXPECT_FALSE(AppKeychain::dataProtection());
    protectedStore->setFailure(std::nullopt);  // a later recovery is not seen before a restart
    EXPECT_FALSE(AppKeychain::dataProtection());

    const Bytes one{1};
    const auto result = AppKeychain::write(itemQuery("x"), one);
    EXPECT_EQ(result.status, errSecSuccess);
    Bytes out;
    EXPECT_EQ(fileStore->copy("dev.tandril.test.service", "x", out), KeychainStatus::success);
    EXPECT_EQ(protectedStore->copy("dev.tandril.test.service", "x", out), KeychainStatus::itemNotFound);
    EXPECT_FALSE(AppKeychain::scopedQuery(itemQuery("x")).useDataProtection);
    EXPECT_EQ(AppKeychain::scopedQuery(itemQuery("x"), true).useDataProtection, std::optional<bool>(true));
    AppKeychain::useStoresForTesting(nullptr, nullptr);
}

TEST(AppKeychain, UpdateFailureOtherThanNotFoundIsReturnedWithoutAdding) {
    auto protectedStore = std::make_shared<MemoryKeychain>();
    AppKeychain::useStoresForTesting(protectedStore, std::make_shared<MemoryKeychain>());
    ASSERT_TRUE(AppKeychain::dataProtection());
    protectedStore->setFailure(KeychainStatus::interactionNotAllowed);
    const Bytes one{1};
    const auto result = AppKeychain::write(itemQuery("x"), one);
    EXPECT_EQ(result.status, static_cast<std::int32_t>(KeychainStatus::interactionNotAllowed));
    EXPECT_FALSE(result.added);
    AppKeychain::useStoresForTesting(nullptr, nullptr);
}

// A home seeded with an identity and two phones, then put through one way the main store can
// misbehave. Whatever it was, the person's identity and phones stay where they are: across
// relaunches they are those seeded, and nothing is made afresh in the second store.
class TrustStoreMishaps : public ::testing::Test {
protected:
    void SetUp() override {
        ProtectedConnectionStore store;
        seededIdentity = rawOf(store.identity());
        (void)store.approve(peer('a'));
        (void)store.approve(peer('b'));
        seededPhones = phonesOf(store);
        home.reopenKeychains();
    }

    static TrustedConnectionPeer peer(char digit) {
        TrustedConnectionPeer p;
        p.fingerprint = testing::fingerprintOf(digit);
        p.displayName = std::string("Phone ") + digit;
        p.modes = {1};
        return p;
    }
    static Bytes rawOf(const crypto::P256SigningKey& key) {
        const auto raw = key.rawRepresentation();
        return Bytes(raw.view().begin(), raw.view().end());
    }
    static std::vector<std::string> phonesOf(ProtectedConnectionStore& store) {
        std::vector<std::string> out;
        for (const auto& p : store.peers()) out.push_back(p.fingerprint);
        return out;
    }
    // The pairing controller's start, as the app runs it at launch and on wake.
    void expectSeeded(const std::string& when) {
        ProtectedConnectionStore store;
        EXPECT_EQ(store.loadPeers().peers.size(), seededPhones.size()) << when;
        EXPECT_EQ(rawOf(store.identity()), seededIdentity) << when;
        EXPECT_EQ(phonesOf(store), seededPhones) << when;
    }
    // A phone paired now is there after a relaunch, beside the seeded ones.
    void pairAnotherAndRelaunch() {
        {
            ProtectedConnectionStore store;
            (void)store.approve(peer('c'));
        }
        seededPhones.push_back(testing::fingerprintOf('c'));
        home.reopenKeychains();
        expectSeeded("after a relaunch");
    }
    fs::path mainFolder() const { return home.root() / "keychain"; }
    fs::path secondFolder() const { return home.root() / "keychain-file"; }

    testing::PairingTestHome home;
    Bytes seededIdentity;
    std::vector<std::string> seededPhones;
};

TEST_F(TrustStoreMishaps, AFolderOfTheirsReachedThroughALinkIsFollowed) {
    // Moved to another disk and linked back: the person's choice, so the link is used.
    const auto moved = home.root() / "other-disk" / "keychain";
    fs::create_directories(moved.parent_path());
    fs::rename(mainFolder(), moved);
    fs::create_directory_symlink(moved, mainFolder());

    expectSeeded("through the link");
    pairAnotherAndRelaunch();
    EXPECT_TRUE(fs::is_symlink(mainFolder()));
    EXPECT_FALSE(fs::exists(secondFolder()));
}

TEST_F(TrustStoreMishaps, AProbeFileOfGarbageLeavesTheStoreInUse) {
    std::ofstream(home.protectedKeychain->location(AppKeychain::probeService())) << "\x01garbage";
    expectSeeded("after the garbage probe");
    pairAnotherAndRelaunch();
    EXPECT_FALSE(fs::exists(secondFolder()));
}

TEST_F(TrustStoreMishaps, AMainFolderOfAnotherUserRefusesPairingAndMakesNothingNew) {
    if (::geteuid() != 0) TANDRIL_NEEDS_FACILITY("only root can give the folder to another user");
    ASSERT_EQ(::chown(mainFolder().c_str(), 65534, 65534), 0);
    {
        ProtectedConnectionStore store;
        // Not the person's folder: its items are neither read (even by root, who could), nor
        // replaced, nor made afresh.
        try {
            (void)store.identity();
            ADD_FAILURE() << "an identity was read from another user's folder";
        } catch (const ConnectionError& error) {
            EXPECT_EQ(error.kind(), ConnectionError::Kind::storage);
        }
        try {
            (void)store.approve(peer('c'));
            ADD_FAILURE() << "the approval was stored";
        } catch (const ConnectionError& error) {
            EXPECT_EQ(error.kind(), ConnectionError::Kind::storage);
        }
    }
    EXPECT_FALSE(fs::exists(secondFolder()));
    ASSERT_EQ(::chown(mainFolder().c_str(), ::geteuid(), ::getegid()), 0);
    home.reopenKeychains();
    expectSeeded("once the folder is theirs again");
}

TEST_F(TrustStoreMishaps, AFullDiskAtLaunchPassesOnceSpaceIsFreed) {
    home.protectedKeychain->setFailure(KeychainStatus::diskFull);
    {
        ProtectedConnectionStore store;
        try {
            (void)store.loadPeers();
            (void)store.identity();
            ADD_FAILURE() << "the store opened on a full disk";
        } catch (const ConnectionError& error) {
            EXPECT_EQ(error.kind(), ConnectionError::Kind::storage);
            EXPECT_EQ(error.status(), static_cast<std::int32_t>(KeychainStatus::diskFull));
        }
    }
    // Space freed; the same process starts the store again, as it does on wake.
    home.protectedKeychain->setFailure(std::nullopt);
    expectSeeded("on the second start");
    pairAnotherAndRelaunch();
    EXPECT_FALSE(fs::exists(secondFolder()));
}

TEST(AppKeychain, APassingFailureOnAFreshHomeDecidesNothing) {
    testing::PairingTestHome home;
    home.protectedKeychain->setFailure(KeychainStatus::diskFull);
    const Bytes one{1};
    EXPECT_EQ(AppKeychain::write(itemQuery("x"), one).status, static_cast<std::int32_t>(KeychainStatus::diskFull));
    home.protectedKeychain->setFailure(std::nullopt);
    EXPECT_TRUE(AppKeychain::dataProtection());
    EXPECT_EQ(AppKeychain::write(itemQuery("x"), one).status, errSecSuccess);
    EXPECT_FALSE(std::filesystem::exists(home.root() / "keychain-file"));

    // The choice is recorded: an empty main store is still the one used after a relaunch, even
    // when the probe fails there for good.
    EXPECT_EQ(AppKeychain::deleteItem(itemQuery("x")), errSecSuccess);
    home.reopenKeychains();
    home.protectedKeychain->setFailure(KeychainStatus::missingEntitlement);
    EXPECT_TRUE(AppKeychain::dataProtection());
}

TEST(StorageProfile, SuffixAcceptsOnlyShortAsciiNames) {
    testing::PairingTestHome home;
    auto defaults = home.defaults();
    EXPECT_EQ(StorageProfile::serviceSuffix(*defaults), "");
    const struct {
        std::string name;
        std::string suffix;
    } cases[] = {
        {"Work-2", ".profile.Work-2"},
        {std::string(64, 'a'), ".profile." + std::string(64, 'a')},
        {std::string(65, 'a'), ""},
        {"", ""},
        {"a b", ""},
        {"a_b", ""},
        {"a.b", ""},
        {"caf\u00E9", ""},
    };
    for (const auto& c : cases) {
        defaults->set(StorageProfile::defaultsKey, c.name);
        EXPECT_EQ(StorageProfile::serviceSuffix(*defaults), c.suffix) << c.name;
    }
}

TrustedConnectionPeer phone(char digit) {
    TrustedConnectionPeer p;
    p.fingerprint = testing::fingerprintOf(digit);
    p.displayName = std::string("Phone ") + digit;
    p.modes = {1};
    return p;
}

Bytes identityOf(ProtectedConnectionStore& store) {
    const auto raw = store.identity().rawRepresentation();
    return Bytes(raw.view().begin(), raw.view().end());
}

// One process going through several HOMEs (a test program run whole) meets each one's own trust
// store: what is trusted in one home is neither seen in the next nor written into the first.
TEST(AppKeychain, EachHomeHasItsOwnStoresInOneProcess) {
    AppKeychain::useStoresForTesting(nullptr, nullptr);
    for (const char digit : {'a', 'b', 'c'}) {
        SCOPED_TRACE(digit);
        const test::TempHome home;
        ProtectedConnectionStore store;
        EXPECT_TRUE(store.loadPeers().peers.empty());
        (void)store.approve(phone(digit));
        ASSERT_EQ(store.peers().size(), 1u);
        EXPECT_EQ(store.peers()[0].fingerprint, testing::fingerprintOf(digit));
        EXPECT_TRUE(store.location().starts_with((home.data() / "tandril" / "keychain").string())) << store.location();
        EXPECT_EQ(files::readSmallFile(home.data() / "tandril" / "keychain-store", 64), "keychain\n");
    }
}

// The profile named in the app's settings picks the stores. A settings file that is there but
// cannot be read never changes them: the identity and phones stay those of the profile last used.
TEST(StorageProfile, ASettingsFileThatCannotBeReadKeepsTheStoresInUse) {
    AppKeychain::useStoresForTesting(nullptr, nullptr);
    const test::TempHome home;
    const auto settings = FileDefaultsStore().fileFor(identifiers::appIdentifier());
    fs::create_directories(settings.parent_path());
    const auto write = [&](const std::string& text) {
        fs::remove_all(settings);
        std::ofstream(settings) << text;
    };
    const std::function<void()> unreadable[] = {
        [&] { write("{\"pellion.storageProfile\": \"work-2\""); },
        [&] { write("[\"pellion.storageProfile\"]"); },
        [&] {
            fs::remove_all(settings);
            fs::create_directory(settings);
        },
        [&] {
            fs::remove_all(settings);
            ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
        },
        [&] {
            write("{}");
            fs::resize_file(settings, FileDefaultsStore::maximumFileSize + 1);
        },
    };
    const char* names[] = {"garbage", "not an object", "a folder in its place", "a pipe in its place", "larger than settings"};

    // Nothing recorded yet: a home without a profile keeps no record at all.
    EXPECT_EQ(StorageProfile::serviceSuffix(), "");
    write("{\"other\": 1}");
    EXPECT_EQ(StorageProfile::serviceSuffix(), "");
    EXPECT_FALSE(fs::exists(StorageProfile::lastUsedFile()));

    write("{\"pellion.storageProfile\": \"work-2\"}");
    ProtectedConnectionStore store;
    EXPECT_EQ(store.service(), identifiers::developer(".continuity.connection.v1.profile.work-2"));
    const auto identity = identityOf(store);
    (void)store.approve(phone('a'));
    for (std::size_t i = 0; i < std::size(unreadable); ++i) {
        SCOPED_TRACE(names[i]);
        unreadable[i]();
        ProtectedConnectionStore again;
        EXPECT_EQ(again.service(), store.service());
        EXPECT_EQ(identityOf(again), identity);
        EXPECT_EQ(again.peers().size(), 1u);
    }

    // Read again without the profile: the default stores, as the person chose, and they are then
    // the ones an unreadable file keeps.
    write("{\"other\": 1}");
    EXPECT_EQ(StorageProfile::serviceSuffix(), "");
    unreadable[0]();
    EXPECT_EQ(StorageProfile::serviceSuffix(), "");
    // A record that is not a profile's is none.
    ASSERT_EQ(files::replaceFile(StorageProfile::lastUsedFile(), ".profile.a b\n"), 0);
    EXPECT_EQ(StorageProfile::serviceSuffix(), "");
}

}  // namespace
}  // namespace tandril
