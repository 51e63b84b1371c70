#include <gtest/gtest.h>

#include "platform/media/AnnexB.h"

using namespace tandril;

TEST(AnnexB, ScansRangesAsTheFramingRulesSay) {
    struct Case {
        Bytes unit;
        std::vector<AnnexBNALRange> expected;
    };
    const Case cases[] = {
        {{0, 0, 1, 9, 0x10, 0, 0, 1, 0x65, 0x88}, {{3, 2, 9}, {8, 2, 5}}},
        {{0, 0, 1, 0x65, 0, 0, 0, 1, 0x41}, {{3, 1, 5}, {8, 1, 1}}},
        // A zero before a 4-byte start code stays at the end of the NAL before it.
        {{0, 0, 1, 0x65, 0, 0, 0, 0, 1, 0x41}, {{3, 2, 5}, {9, 1, 1}}},
        // Adjacent start codes make no empty NAL.
        {{0, 0, 1, 0, 0, 1, 0x65}, {{6, 1, 5}}},
        // Bytes before the first start code belong to nothing.
        {{7, 7, 0, 0, 1, 0x41, 5}, {{5, 2, 1}}},
        // A start code in the last three bytes is not found.
        {{0x41, 0x42, 0, 0, 1}, {}},
        {{0, 0, 1}, {}},
        {{1, 2, 3, 4}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(scanAnnexBRanges(c.unit), c.expected) << toHex(c.unit);
}

TEST(AnnexB, SplitsIntoUnitsWithoutStartCodes) {
    const Bytes unit{0, 0, 0, 1, 0x67, 9, 0, 0, 1, 0x68, 8};
    const auto units = splitAnnexB(unit);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0], (Bytes{0x67, 9}));
    EXPECT_EQ(units[1], (Bytes{0x68, 8}));
}
