#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/compatibility/CompatibilityNoticeLedger.h"

namespace tandril {
namespace {

using Key = CompatibilityNoticeLedger::Key;

Key key(int n = 1, std::string scope = "control") {
    return {std::string(63, 'a') + std::to_string(n % 10), "peer", std::move(scope), 2};
}

Bytes bytes(const nlohmann::json& j) {
    const auto text = j.dump();
    return Bytes(text.begin(), text.end());
}

TEST(CompatibilityNoticeLedger, KeyValidity) {
    EXPECT_TRUE(key().valid());
    EXPECT_TRUE(key(1, "notification-codes").valid());
    EXPECT_FALSE(key(1, "unknown-feature").valid());
    Key k = key();
    k.deviceID[0] = 'A';
    EXPECT_FALSE(k.valid());
    k = key();
    k.side = "both";
    EXPECT_FALSE(k.valid());
    for (std::int64_t revision : {0LL, 65536LL}) {
        k = key();
        k.minimumRevision = revision;
        EXPECT_FALSE(k.valid());
    }
}

TEST(CompatibilityNoticeLedger, ReserveCompleteAndStore) {
    CompatibilityNoticeLedger ledger;
    EXPECT_FALSE(ledger.reserve(key(), false, true));
    EXPECT_FALSE(ledger.reserve(key(), true, false));
    EXPECT_TRUE(ledger.reserve(key(), true, true));
    EXPECT_FALSE(ledger.reserve(key(), true, true));
    ledger.complete(key(), false);
    EXPECT_TRUE(ledger.reserve(key(), true, true));
    ledger.complete(key(), true);
    EXPECT_FALSE(ledger.reserve(key(), true, true));
    ledger.complete(key(2), true);  // never reserved: nothing
    EXPECT_EQ(ledger.delivered.size(), 1u);

    ASSERT_TRUE(ledger.reserve(key(3, "camera"), true, true));
    ledger.complete(key(3, "camera"), true);
    const auto stored = ledger.encoded();
    ASSERT_TRUE(stored);
    const auto array = nlohmann::json::parse(*stored);
    ASSERT_EQ(array.size(), 2u);
    EXPECT_EQ(array[0]["scope"], "control");  // "...a1|peer|control" sorts before "...a3|peer|camera"
    const CompatibilityNoticeLedger restored(stored);
    EXPECT_FALSE(restored.invalidStorage);
    EXPECT_EQ(restored.delivered, ledger.delivered);
    EXPECT_TRUE(restored.pending.empty());
}

TEST(CompatibilityNoticeLedger, UnusableStorage) {
    const nlohmann::json good = {{"deviceID", std::string(64, 'b')}, {"side", "local"}, {"scope", "mirror"},
                                 {"minimumRevision", 1}};
    const std::vector<Bytes> bad = {
        bytes(nlohmann::json::object()),
        bytes(nlohmann::json::array({good, {{"deviceID", "x"}, {"side", "local"}, {"scope", "mirror"}, {"minimumRevision", 1}}})),
        bytes(nlohmann::json::array({{{"deviceID", std::string(64, 'b')}, {"side", "local"}, {"scope", "mirror"}}})),
        Bytes(131073, ' '),
        bytes(nlohmann::json::array({good, {{"deviceID", std::string(64, 'b')}, {"side", "local"}, {"scope", "mirror"},
                                            {"minimumRevision", 1.5}}})),
    };
    for (const auto& data : bad) {
        CompatibilityNoticeLedger ledger(data);
        EXPECT_TRUE(ledger.invalidStorage);
        EXPECT_TRUE(ledger.delivered.empty());
        EXPECT_FALSE(ledger.reserve(key(), true, true));
        EXPECT_FALSE(ledger.encoded());
    }
    nlohmann::json many = nlohmann::json::array();
    for (int i = 0; i < 257; ++i) many.push_back(good);
    EXPECT_TRUE(CompatibilityNoticeLedger(bytes(many)).invalidStorage);
}

TEST(CompatibilityNoticeLedger, Limit) {
    CompatibilityNoticeLedger ledger;
    for (int i = 1; i <= 256; ++i) {
        Key k = key();
        k.minimumRevision = i;
        ASSERT_TRUE(ledger.reserve(k, true, true));
        if (i % 2) ledger.complete(k, true);
    }
    Key over = key();
    over.minimumRevision = 300;
    EXPECT_FALSE(ledger.reserve(over, true, true));
}

}  // namespace
}  // namespace tandril
