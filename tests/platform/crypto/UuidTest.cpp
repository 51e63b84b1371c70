#include "platform/crypto/Uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <unordered_set>

namespace tandril {
namespace {

TEST(Uuid, ParsesTheCanonicalFormInAnyCase) {
    const auto lower = Uuid::parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->bytes[0], 0x0f);
    EXPECT_EQ(lower->bytes[15], 0xf9);
    EXPECT_EQ(Uuid::parse("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9"), lower);
    EXPECT_EQ(Uuid::parse("0F1e2D3c-4b5A-4978-8695-a4B3c2D1e0F9"), lower);
    EXPECT_EQ(lower->lower(), "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
    EXPECT_EQ(lower->upper(), "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");
}

TEST(Uuid, RefusesEverythingElse) {
    for (const char* text : {"", "0f1e2d3c4b5a49788695a4b3c2d1e0f9", "{0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9}",
                             "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f", "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f90",
                             "0f1e2d3c-4b5a-4978-8695_a4b3c2d1e0f9", "0f1e2d3c-4b5a-4978-86-95a4b3c2d1e0f9",
                             "0g1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9", " f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9",
                             "not-a-uuid"}) {
        EXPECT_FALSE(Uuid::parse(text)) << text;
    }
}

TEST(Uuid, RandomIsVersionFourAndRoundTrips) {
    const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<Uuid> seen;
    for (int i = 0; i < 100; ++i) {
        const auto id = Uuid::random();
        EXPECT_TRUE(std::regex_match(id.lower(), shape)) << id.lower();
        EXPECT_EQ(Uuid::parse(id.lower()), id);
        EXPECT_EQ(Uuid::parse(id.upper()), id);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Uuid, OrdersAndHashesByItsBytes) {
    const auto a = *Uuid::parse("00000000-0000-4000-8000-000000000001");
    const auto b = *Uuid::parse("00000000-0000-4000-8000-000000000002");
    EXPECT_LT(a, b);
    EXPECT_EQ(a, *Uuid::parse("00000000-0000-4000-8000-000000000001"));
    EXPECT_EQ(std::hash<Uuid>{}(a), std::hash<Uuid>{}(*Uuid::parse("00000000-0000-4000-8000-000000000001")));
    const std::unordered_set<Uuid> set{a, b, a};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace tandril
