#include "app/views/RowClaims.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace tandril {
namespace {

using Routes = RowClaims::Routes;
using Claim = RowClaims::Claim;

TEST(RowClaims, FirstRuleThatAppliesDecides) {
    struct Case {
        Routes routes;
        Claim claim;
    };
    const Claim pairTexts = Claim::stepWith("Pair this phone to get its texts.");
    for (const Case& c : {
             Case{Routes{}, pairTexts},
             Case{Routes{false, true, true, true}, pairTexts},  // never paired, whatever else holds
             Case{Routes{true, true, false, true}, Claim::worksNow()},
             Case{Routes{true, false, true, true}, Claim::worksNow()},
             Case{Routes{true, false, false, true}, Claim::stepWith("Works once the link above is up.")},
             Case{Routes{true, false, false, false}, Claim::stepWith("Works when Ana’s Pixel 8 is connected.")},
         })
        EXPECT_EQ(RowClaims::session(c.routes, "Ana’s Pixel 8", "texts"), c.claim);
    EXPECT_EQ(RowClaims::session(Routes{}, "x", "notifications").step, "Pair this phone to get its notifications.");
    EXPECT_FALSE((Routes{false, true, true, true}.carrier()));
}

TEST(RowClaims, AllCasesAndEquality) {
    const auto& all = RowClaims::Routes::allCases();
    EXPECT_EQ(all[0], Routes{});
    EXPECT_EQ(all[1], (Routes{false, false, false, true}));
    EXPECT_EQ(all[8], (Routes{true, false, false, false}));
    EXPECT_EQ(all[15], (Routes{true, true, true, true}));
    std::set<std::tuple<bool, bool, bool, bool>> distinct;
    for (const Routes& r : all) distinct.insert({r.paired, r.wifiLink, r.cableLink, r.cableNote});
    EXPECT_EQ(distinct.size(), 16u);
    EXPECT_FALSE(Claim::stepWith("").works);
    EXPECT_NE(Claim::stepWith("a"), Claim::stepWith("b"));
    EXPECT_NE(Claim::stepWith(""), Claim::worksNow());
}

}  // namespace
}  // namespace tandril
