#include "trusted-store/DeviceIdentity.h"

#include <gtest/gtest.h>

namespace tandril {
namespace device_identity_test {

std::string fp(char c) { return std::string(64, c); }

TrustedConnectionPeer peer(char f, std::string name, std::optional<char> key = std::nullopt,
                           std::optional<std::string> own = std::nullopt, bool paused = false) {
    TrustedConnectionPeer p;
    p.fingerprint = fp(f);
    p.displayName = std::move(name);
    p.modes = {1};
    if (key) p.deviceKey = fp(*key);
    p.ownName = std::move(own);
    if (paused) p.paused = true;
    return p;
}

std::vector<std::string> fingerprints(const std::vector<TrustedConnectionPeer>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.fingerprint);
    return out;
}

TEST(DeviceIdentity, KeyFormAndDerivation) {
    EXPECT_TRUE(DeviceIdentity::isKey(fp('a')));
    EXPECT_FALSE(DeviceIdentity::isKey(std::string(63, 'a') + "A"));
    EXPECT_FALSE(DeviceIdentity::isKey(std::string(63, 'a')));
    EXPECT_FALSE(DeviceIdentity::isKey(std::string(65, 'a')));

    const auto key = DeviceIdentity::key("ABC-123", fp('1'));
    ASSERT_TRUE(key);
    EXPECT_TRUE(DeviceIdentity::isKey(*key));
    EXPECT_EQ(DeviceIdentity::key("  ABC-123\n", fp('1')), key);
    EXPECT_NE(DeviceIdentity::key("ABC-124", fp('1')), key);
    EXPECT_NE(DeviceIdentity::key("ABC-123", fp('2')), key);
    EXPECT_FALSE(DeviceIdentity::key(" \t\n", fp('1')));
    EXPECT_FALSE(DeviceIdentity::key("", fp('1')));
    EXPECT_FALSE(DeviceIdentity::key("ABC", std::string(64, 'A')));
    EXPECT_FALSE(DeviceIdentity::key("ABC", std::string(63, '1')));
}

TEST(DeviceIdentity, AdmittingMergesAndReplacesByDeviceKey) {
    auto keyless = peer('a', "Renamed");
    const auto stored = std::vector{peer('a', "Old", 'k', std::string("Own"))};
    const auto kept = DeviceIdentity::admitting(keyless, stored);
    ASSERT_EQ(kept.peers.size(), 1u);
    EXPECT_EQ(kept.peers[0].deviceKey, fp('k'));
    EXPECT_EQ(kept.peers[0].ownName, std::optional<std::string>("Own"));
    EXPECT_EQ(kept.peers[0].displayName, "Renamed");
    EXPECT_TRUE(kept.replaced.empty());

    const auto list = std::vector{peer('a', "A", 'k'), peer('b', "B")};
    const auto replacing = DeviceIdentity::admitting(peer('c', "C", 'k'), list);
    EXPECT_EQ(replacing.replaced, std::vector<std::string>{fp('a')});
    EXPECT_EQ(fingerprints(replacing.peers), (std::vector<std::string>{fp('b'), fp('c')}));
}

TEST(DeviceIdentity, CollapseKeepsTheLastPairingOfEachKey) {
    const auto collapsed = DeviceIdentity::collapse({peer('a', "A", 'k'), peer('b', "B"), peer('c', "C", 'k')});
    EXPECT_EQ(fingerprints(collapsed.peers), (std::vector<std::string>{fp('b'), fp('c')}));
    EXPECT_EQ(collapsed.replaced, (std::vector<DeviceIdentity::Replacement>{{fp('a'), fp('c')}}));
    const auto distinct = DeviceIdentity::collapse({peer('a', "A", 'k'), peer('b', "B", 'l')});
    EXPECT_EQ(distinct.peers.size(), 2u);
    EXPECT_TRUE(distinct.replaced.empty());

    EXPECT_TRUE(DeviceIdentity::holds({peer('a', "A"), peer('b', "B")}));
    EXPECT_FALSE(DeviceIdentity::holds({peer('a', "A"), peer('a', "B")}));
    EXPECT_FALSE(DeviceIdentity::holds({peer('a', "A", 'k'), peer('b', "B", 'k')}));
}

TEST(DeviceIdentity, ReplacedFollowsKeysAndSuccessorChains) {
    const auto list = std::vector{peer('a', "A"), peer('b', "B"), peer('c', "C")};
    EXPECT_EQ(DeviceIdentity::replaced(fp('c'), list, {{fp('a'), fp('b')}, {fp('b'), fp('c')}}),
              (std::vector<std::string>{fp('a'), fp('b')}));
    EXPECT_TRUE(DeviceIdentity::replaced(fp('c'), list, {{fp('a'), fp('b')}, {fp('b'), fp('a')}}).empty());
    EXPECT_TRUE(DeviceIdentity::replaced(fp('z'), list, {{fp('a'), fp('z')}}).empty());

    const auto keyed = std::vector{peer('a', "A", 'k'), peer('b', "B", 'l'), peer('c', "C", 'k')};
    EXPECT_EQ(DeviceIdentity::replaced(fp('c'), keyed, {{fp('b'), fp('c')}}), std::vector<std::string>{fp('a')});
}

TEST(DeviceIdentity, EarlierPairingsMatchOneKeyedNameOnly) {
    const auto twoMatches = std::vector{peer('a', "Pixel  7"), peer('b', "pixel 7", 'k'), peer('c', " PIXEL 7 ", 'l')};
    EXPECT_TRUE(DeviceIdentity::earlierPairings(twoMatches, {}).empty());
    const auto oneMatch = std::vector{peer('a', "Pixel  7"), peer('b', "pixel 7", 'k')};
    EXPECT_EQ(DeviceIdentity::earlierPairings(oneMatch, {}), (std::map<std::string, std::string>{{fp('a'), fp('b')}}));
    EXPECT_TRUE(DeviceIdentity::earlierPairings(oneMatch, {fp('a')}).empty());
}

TEST(DeviceIdentity, SameDeviceCandidateTakesTheLatestEligibleMatch) {
    const auto fresh = peer('z', "Galaxy", std::nullopt, std::string(" Anna "));
    const auto list = std::vector{peer('a', "galaxy", std::nullopt, std::string("anna")), peer('b', "GALAXY", std::nullopt, std::string("ANNA")),
                                  peer('c', "Galaxy", std::nullopt, std::string("anna"), true), fresh};
    EXPECT_EQ(DeviceIdentity::sameDeviceCandidate(fresh, list, {}, {})->fingerprint, fp('b'));
    EXPECT_EQ(DeviceIdentity::sameDeviceCandidate(fresh, list, {fp('b')}, {})->fingerprint, fp('a'));
    EXPECT_FALSE(DeviceIdentity::sameDeviceCandidate(fresh, list, {}, {fp('z')}));
    const auto noOwn = std::vector{peer('a', "Galaxy"), fresh};
    EXPECT_FALSE(DeviceIdentity::sameDeviceCandidate(fresh, noOwn, {}, {}));
}

TEST(DeviceIdentity, DistinctNamesPreferUniqueOwnNamesThenNumbers) {
    using D = DeviceIdentity::NamedDevice;
    auto plain = DeviceIdentity::distinctNames({D{"1", "Pixel 7", std::nullopt}, D{"2", "pixel  7", std::nullopt}});
    EXPECT_EQ(plain["1"], "Pixel 7");
    EXPECT_EQ(plain["2"], "pixel  7 (2)");
    auto owns = DeviceIdentity::distinctNames({D{"1", "Pixel", std::string(" Anna ")}, D{"2", "pixel", std::string("Ben")}});
    EXPECT_EQ(owns["1"], "Anna");
    EXPECT_EQ(owns["2"], "Ben");
    auto same = DeviceIdentity::distinctNames({D{"1", "Pixel", std::string("Anna")}, D{"2", "Pixel", std::string("Anna")}});
    EXPECT_EQ(same["1"], "Pixel");
    EXPECT_EQ(same["2"], "Pixel (2)");
    auto three = DeviceIdentity::distinctNames(
        {D{"1", "Pixel", std::string("Anna")}, D{"2", "Pixel", std::nullopt}, D{"3", "Pixel", std::nullopt}, D{"4", "Other", std::nullopt}});
    EXPECT_EQ(three["1"], "Anna");
    EXPECT_EQ(three["2"], "Pixel (2)");
    EXPECT_EQ(three["3"], "Pixel (3)");
    EXPECT_EQ(three["4"], "Other");
}

TEST(AndroidModelName, NormalizedFoldsCaseAndWhiteSpace) {
    EXPECT_EQ(AndroidModelName::normalized("  Galaxy\tS24  Ultra \n"), "galaxy s24 ultra");
    EXPECT_EQ(AndroidModelName::normalized("\u00C9CRAN\u00A0Pro"), "\u00E9cran pro");
    EXPECT_EQ(AndroidModelName::normalized(""), "");
}

}  // namespace device_identity_test
}  // namespace tandril
