#include <gtest/gtest.h>

#include "extend/helper/RetirementState.h"

namespace tandril::extend {
namespace {

using Phase = RetirementState::Phase;

TEST(RetirementState, APublishedDisplayGoesThroughEveryStep) {
    RetirementState r;
    r.begin(2, true, 9);
    EXPECT_EQ(r.phase, Phase::stoppingCaptures);
    EXPECT_EQ(r.pendingCaptures, 0b11u);
    r.captureDone(1, true);
    r.captureDone(1, true);  // a repeated report counts once
    EXPECT_EQ(r.phase, Phase::stoppingCaptures);
    r.captureDone(0, true);
    EXPECT_EQ(r.phase, Phase::drainingStreamer);
    r.released(true);  // out of order: ignored
    EXPECT_EQ(r.phase, Phase::drainingStreamer);
    r.streamerDone(true);
    r.released(true);
    EXPECT_EQ(r.phase, Phase::awaitingRemoval);
    r.restoredDisplay(9, true);  // before the removal: ignored
    EXPECT_FALSE(r.restored);
    r.removedDisplay(8);
    EXPECT_FALSE(r.removed);
    r.removedDisplay(9);
    r.restoredDisplay(9, true);
    r.observe(true, false);
    EXPECT_EQ(r.phase, Phase::awaitingRemoval) << "still listed";
    r.observe(true, true);
    EXPECT_EQ(r.phase, Phase::complete);
    r.fail();
    EXPECT_EQ(r.phase, Phase::complete) << "complete is final";
}

TEST(RetirementState, ShortPathsAndFailures) {
    struct Case {
        const char* what;
        void (*steps)(RetirementState&);
        Phase phase;
    };
    const Case cases[] = {
        {"nothing was ever published", [](RetirementState& r) { r.begin(0, false, 0), r.streamerDone(true), r.released(false); },
         Phase::complete},
        {"more than 64 captures", [](RetirementState& r) { r.begin(65, true, 3); }, Phase::failed},
        {"64 captures", [](RetirementState& r) { r.begin(64, true, 3); }, Phase::stoppingCaptures},
        {"a capture that fails to stop", [](RetirementState& r) { r.begin(2, true, 3), r.captureDone(0, false); }, Phase::failed},
        {"a capture index past the range", [](RetirementState& r) { r.begin(1, true, 3), r.captureDone(64, true); },
         Phase::stoppingCaptures},
        {"the stream does not drain", [](RetirementState& r) { r.begin(0, true, 3), r.streamerDone(false); }, Phase::failed},
        {"no removal observer", [](RetirementState& r) { r.begin(0, true, 3), r.streamerDone(true), r.released(false); },
         Phase::failed},
        {"no display id", [](RetirementState& r) { r.begin(0, true, 0), r.streamerDone(true), r.released(true); }, Phase::failed},
        {"restore not verified",
         [](RetirementState& r) {
             r.begin(0, true, 3), r.streamerDone(true), r.released(true), r.removedDisplay(3), r.restoredDisplay(3, false);
         },
         Phase::failed},
        {"a second begin changes nothing", [](RetirementState& r) { r.begin(0, false, 0), r.begin(3, true, 4); },
         Phase::drainingStreamer},
    };
    for (const auto& c : cases) {
        RetirementState r;
        c.steps(r);
        EXPECT_EQ(r.phase, c.phase) << c.what;
    }
    RetirementState all;
    all.begin(64, true, 1);
    EXPECT_EQ(all.pendingCaptures, ~std::uint64_t{0});
}

}  // namespace
}  // namespace tandril::extend
