#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/text/Collation.h"
#include "platform/text/Normalization.h"

using namespace tandril::collation;
using tandril::normalization::canonicallyEqual;
using tandril::normalization::nfc;

namespace {

// Names in the order a list shows them: case folded together, digit runs by value.
TEST(Collation, OrdersNamesByCaseFreeNumericOrderAndSortKeysAgree) {
    const std::vector<std::string> ordered = {"file 2.txt", "File 10.txt", "notes", "Notes 3", "résumé", "zeta"};
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
        EXPECT_LT(localizedStandardCompare(ordered[i], ordered[i + 1]), 0) << ordered[i] << " | " << ordered[i + 1];
        EXPECT_GT(localizedStandardCompare(ordered[i + 1], ordered[i]), 0);
        EXPECT_LT(localizedStandardSortKey(ordered[i]), localizedStandardSortKey(ordered[i + 1])) << ordered[i];
    }
    EXPECT_EQ(localizedStandardCompare("Report", "report"), 0);
    EXPECT_EQ(localizedStandardSortKey("Report"), localizedStandardSortKey("report"));
    EXPECT_EQ(localizedStandardCompare("", ""), 0);
    EXPECT_LT(localizedStandardCompare("", "a"), 0);
}

// Composed and decomposed forms are one name.
TEST(Normalization, ComposesAndComparesCanonically) {
    EXPECT_EQ(nfc("Cafe\u0301"), "Caf\u00e9");
    EXPECT_EQ(nfc("plain"), "plain");
    EXPECT_TRUE(canonicallyEqual("Cafe\u0301", "Caf\u00e9"));
    EXPECT_FALSE(canonicallyEqual("Cafe", "Caf\u00e9"));
}

}  // namespace
