#include <gtest/gtest.h>

#include "app/display/DisplayMode.h"
#include "app/display/ExternalDisplaySafetyPolicy.h"

namespace tandril {
namespace {

TEST(DisplayModeChoice, ValidityTable) {
    struct Case {
        DisplayModeChoice mode;
        bool valid;
    } cases[] = {
        {{320, 320, 30, "baseline"}, true},   {{1921, 1080, 60, "high"}, false}, {{1920, 1081, 60, "high"}, false},
        {{318, 320, 60, "high"}, false},      {{8194, 320, 60, "high"}, false},  {{8192, 2048, 60, "high"}, true},
        {{8192, 2050, 60, "high"}, false},    {{1920, 1080, 29, "high"}, false}, {{1920, 1080, 1000, "high"}, true},
        {{1920, 1080, 1001, "high"}, false},  {{1920, 1080, 60, "High"}, false}, {{1920, 1080, 60, "main"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.mode.valid(), c.valid) << c.mode.id();
}

TEST(DisplayModeChoice, TextsAndIdentity) {
    DisplayModeChoice high{2560, 1600, 60, "high"};
    DisplayModeChoice base{2560, 1600, 60, "baseline"};
    EXPECT_EQ(high.id(), "2560:1600:60:high");
    EXPECT_NE(high.id(), base.id());
    EXPECT_EQ(high.resolution(), "2560 \u00d7 1600");
    EXPECT_EQ(high.label(), "2560 \u00d7 1600 \u00b7 60 Hz");
    EXPECT_EQ(high.label(), base.label());
    EXPECT_EQ(DisplayModeChoice::fromJSON(high.values()), high);
    EXPECT_FALSE(DisplayModeChoice::fromJSON({{"width", 1}, {"height", 2}, {"fps", 3}}));
}

TEST(DisplayModeSelection, JsonIsFlatSortedAndCompact) {
    DisplayModeSelection selection{"3f2504e0-4f89-11d3-9a0c-0305e82c3301", {2560, 1600, 120, "high"}};
    EXPECT_EQ(selection.json(), std::optional<std::string>(R"({"deviceId":"3f2504e0-4f89-11d3-9a0c-0305e82c3301","fps":120,"height":1600,"profile":"high","width":2560})"));
    EXPECT_FALSE((DisplayModeSelection{"\xff", {2560, 1600, 120, "high"}}.json()));
}

TEST(DisplayZoom, Steps) {
    for (auto [percent, ok] : {std::pair{100, true}, {200, true}, {0, false}, {150, false}, {300, false}})
        EXPECT_EQ(DisplayZoom::supported(percent), ok) << percent;
}

TEST(ExternalDisplaySafetyPolicy, GateTable) {
    using P = ExternalDisplaySafetyPolicy;
    for (auto op : P::allOperations) {
        for (bool external : {false, true}) {
            EXPECT_TRUE(P::allowed(external, op));
            const bool expected = !external || op == P::Operation::stop;
            int runs = 0, refusals = 0;
            std::string refusal;
            const bool ran = P::attempt(external, op, true, [&](const std::string& m) { ++refusals; refusal = m; },
                                        [&] { ++runs; });
            EXPECT_EQ(ran, expected);
            EXPECT_EQ(runs, expected ? 1 : 0);
            EXPECT_EQ(refusals, expected ? 0 : 1);
            if (!expected) {
                EXPECT_EQ(refusal, "External Display is temporarily unavailable.");
                EXPECT_THROW(P::perform(external, op, true, [] { return 1; }), P::Unavailable);
            }
        }
    }
    EXPECT_EQ(P::perform(true, P::Operation::apply, [] { return 7; }), 7);
    EXPECT_THROW(P::perform(true, P::Operation::start, [] () -> int { throw std::logic_error("body"); }), std::logic_error);
    EXPECT_TRUE(P::reopened);
}

}  // namespace
}  // namespace tandril
