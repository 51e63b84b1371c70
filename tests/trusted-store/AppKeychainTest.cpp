#include "trusted-store/AppKeychain.h"

#include <gtest/gtest.h>

#include "support/pairing/PairingTestHome.h"
#include "platform/common/Identifiers.h"

namespace tandril {
namespace {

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

}  // namespace
}  // namespace tandril
