#include "trusted-store/RememberedDeviceAssociations.h"

#include <gtest/gtest.h>

#include "platform/defaults/UserDefaults.h"
#include "support/RefusingDefaults.h"

namespace tandril {
namespace remembered_device_associations_test {

std::string fp(char c) { return std::string(64, c); }
using Map = RememberedDeviceAssociations::Map;

class RememberedDeviceAssociationsTest : public ::testing::Test {
protected:
    std::shared_ptr<MemoryDefaultsStore> store = std::make_shared<MemoryDefaultsStore>();
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>("test.associations", store);
    std::set<std::string> allowed{fp('a'), fp('b'), fp('c')};

    void storeRecord(const std::string& json) { defaults->setData(RememberedDeviceAssociations::key, asBytes(json)); }
};

TEST_F(RememberedDeviceAssociationsTest, EmptyStoreLoadsEmptyAndWritesNothing) {
    RememberedDeviceAssociations associations(defaults);
    EXPECT_TRUE(associations.localToAccount().empty());
    EXPECT_TRUE(associations.usbToLocal().empty());
    EXPECT_TRUE(associations.cableSuccessor().empty());
    EXPECT_TRUE(defaults->dictionaryRepresentation().empty());
}

TEST_F(RememberedDeviceAssociationsTest, LoadingDropsMalformedEntriesAndFillsFromCableOwners) {
    storeRecord(R"({"localToAccount":{")" + fp('a') + R"(":")" + fp('d') + R"(",")" + std::string(64, 'A') + R"(":")" + fp('d') +
                R"("},"usbToLocal":{"u1":")" + fp('a') + R"(","u2":")" + std::string(63, 'a') + R"(","":")" + fp('a') + R"("}})");
    defaults->set("cable-owner.u3", fp('b'));
    defaults->set("cable-owner.u1", fp('c'));  // the record's entry wins
    defaults->set("cable-owner.", fp('c'));
    defaults->set("cable-owner.u4", 5);
    RememberedDeviceAssociations associations(defaults);
    EXPECT_EQ(associations.localToAccount(), (Map{{fp('a'), fp('d')}}));
    EXPECT_EQ(associations.usbToLocal(), (Map{{"u1", fp('a')}, {"u3", fp('b')}}));
    EXPECT_TRUE(associations.cableSuccessor().empty());
}

TEST_F(RememberedDeviceAssociationsTest, RecordWithoutRequiredMapsLoadsEmpty) {
    storeRecord(R"({"localToAccount":{")" + fp('a') + R"(":")" + fp('d') + R"("}})");
    EXPECT_TRUE(RememberedDeviceAssociations(defaults).localToAccount().empty());
    storeRecord("not json");
    RememberedDeviceAssociations associations(defaults);
    EXPECT_TRUE(associations.localToAccount().empty());
    EXPECT_FALSE(defaults->contains(RememberedDeviceAssociations::unreadableKey));  // loading writes nothing
    ASSERT_TRUE(associations.rememberUSBProof("u", fp('a'), allowed));
    // The replaced record's bytes are kept beside the new one.
    EXPECT_EQ(defaults->data(RememberedDeviceAssociations::unreadableKey), Bytes(asBytes("not json").begin(), asBytes("not json").end()));
    EXPECT_EQ(RememberedDeviceAssociations(defaults).usbToLocal(), (Map{{"u", fp('a')}}));
}

TEST_F(RememberedDeviceAssociationsTest, AccountLinksNeedAllowedLocalAndRegisteredAccount) {
    RememberedDeviceAssociations associations(defaults);
    EXPECT_FALSE(associations.rememberAccountLink(fp('e'), fp('d'), allowed, {fp('d')}));
    EXPECT_FALSE(associations.rememberAccountLink(fp('a'), fp('d'), allowed, {}));
    EXPECT_FALSE(defaults->contains(RememberedDeviceAssociations::key));
    EXPECT_TRUE(associations.rememberAccountLink(fp('a'), fp('d'), allowed, {fp('d')}));
    RememberedDeviceAssociations reloaded(defaults);
    EXPECT_EQ(reloaded.localToAccount(), (Map{{fp('a'), fp('d')}}));
}

TEST_F(RememberedDeviceAssociationsTest, UsbProofsRecordSuccessionChains) {
    RememberedDeviceAssociations associations(defaults);
    EXPECT_FALSE(associations.rememberUSBProof("", fp('a'), allowed));
    EXPECT_TRUE(associations.rememberUSBProof("u", fp('a'), allowed));
    EXPECT_TRUE(associations.rememberUSBProof("u", fp('a'), allowed));
    EXPECT_TRUE(associations.cableSuccessor().empty());
    EXPECT_TRUE(associations.rememberUSBProof("u", fp('b'), allowed));
    EXPECT_EQ(associations.cableSuccessor(), (Map{{fp('a'), fp('b')}}));
    EXPECT_EQ(defaults->string("cable-owner.u"), fp('b'));
    EXPECT_TRUE(associations.rememberUSBProof("u", fp('c'), allowed));
    EXPECT_EQ(associations.cableSuccessor(), (Map{{fp('a'), fp('b')}, {fp('b'), fp('c')}}));
    EXPECT_TRUE(associations.rememberUSBProof("u", fp('a'), allowed));
    EXPECT_EQ(associations.cableSuccessor(), (Map{{fp('b'), fp('c')}, {fp('c'), fp('a')}}));
    EXPECT_EQ(associations.usbToLocal(), (Map{{"u", fp('a')}}));
    EXPECT_EQ(RememberedDeviceAssociations(defaults).cableSuccessor(), associations.cableSuccessor());
}

TEST_F(RememberedDeviceAssociationsTest, ReassignMovesLinksAndCableOwners) {
    RememberedDeviceAssociations associations(defaults);
    ASSERT_TRUE(associations.rememberAccountLink(fp('a'), fp('d'), allowed, {fp('d'), fp('e')}));
    ASSERT_TRUE(associations.rememberAccountLink(fp('b'), fp('e'), allowed, {fp('d'), fp('e')}));
    ASSERT_TRUE(associations.rememberUSBProof("u", fp('a'), allowed));
    associations.reassign(fp('a'), fp('a'));
    EXPECT_EQ(associations.localToAccount().size(), 2u);
    associations.reassign(fp('a'), fp('b'));
    EXPECT_EQ(associations.localToAccount(), (Map{{fp('b'), fp('e')}}));  // b keeps its own link
    EXPECT_EQ(associations.usbToLocal(), (Map{{"u", fp('b')}}));
    EXPECT_EQ(defaults->string("cable-owner.u"), fp('b'));
}

TEST_F(RememberedDeviceAssociationsTest, ForgetAndPrune) {
    RememberedDeviceAssociations associations(defaults);
    ASSERT_TRUE(associations.rememberUSBProof("u", fp('a'), allowed));
    ASSERT_TRUE(associations.rememberUSBProof("u", fp('b'), allowed));
    defaults->set("cable-owner.old", fp('b'));  // no longer in usbToLocal
    associations.forget(fp('b'));
    EXPECT_TRUE(associations.usbToLocal().empty());
    EXPECT_FALSE(defaults->contains("cable-owner.old"));
    EXPECT_FALSE(defaults->contains("cable-owner.u"));
    EXPECT_TRUE(associations.cableSuccessor().empty());

    ASSERT_TRUE(associations.rememberUSBProof("v", fp('a'), allowed));
    ASSERT_TRUE(associations.rememberUSBProof("v", fp('c'), allowed));  // a -> c
    ASSERT_TRUE(associations.rememberAccountLink(fp('b'), fp('d'), allowed, {fp('d')}));
    EXPECT_EQ(associations.prune({fp('c')}), std::set<std::string>{fp('b')});
    EXPECT_EQ(associations.cableSuccessor(), (Map{{fp('a'), fp('c')}}));  // forgotten earlier, kept later
    EXPECT_EQ(associations.prune({}), std::set<std::string>{fp('c')});
    EXPECT_TRUE(associations.cableSuccessor().empty());
}

// Moving or forgetting a phone changes the record and the cable owners it names together: a disk
// that fills after one write leaves both as they were stored, or both changed, never one of them.
TEST(RememberedDeviceAssociationsOnAFillingDisk, TheRecordAndItsCableOwnersAreStoredAsOne) {
    for (const bool forget : {false, true}) {
        auto store = std::make_shared<test::RefusingDefaultsStore>();
        auto defaults = std::make_shared<UserDefaults>("test.associations", store);
        const std::set<std::string> allowed{fp('a'), fp('b')};
        RememberedDeviceAssociations associations(defaults);
        ASSERT_TRUE(associations.rememberUSBProof("u1", fp('a'), allowed));
        defaults->set("cable-owner.u1", fp('a'));
        store->writesLeft = 1;
        if (forget) {
            associations.forget(fp('a'));
        } else {
            associations.reassign(fp('a'), fp('b'));
        }
        const auto owners = RememberedDeviceAssociations(defaults).usbToLocal();
        const auto owner = defaults->string("cable-owner.u1");
        if (forget) {
            EXPECT_TRUE(owners.empty()) << "the record kept the forgotten phone";
            EXPECT_EQ(owner, std::nullopt) << "the cable owner outlived the record's change";
        } else {
            EXPECT_EQ(owners, (Map{{"u1", fp('b')}}));
            EXPECT_EQ(owner, fp('b'));
        }
    }
}

}  // namespace remembered_device_associations_test
}  // namespace tandril
