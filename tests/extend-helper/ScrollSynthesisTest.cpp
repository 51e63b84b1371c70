#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "extend/helper/ScrollSynthesis.h"

namespace tandril::extend {
namespace {

TEST(ScrollSynthesis, GainCarryAndTickRate) {
    const ScrollTuning t;
    EXPECT_DOUBLE_EQ(t.gain(0), 1);
    EXPECT_DOUBLE_EQ(t.gain(300), 1);
    EXPECT_DOUBLE_EQ(t.gain(900), 1.375);
    EXPECT_DOUBLE_EQ(t.gain(1500), 1.75);
    EXPECT_DOUBLE_EQ(t.gain(9000), 1.75);
    EXPECT_DOUBLE_EQ(t.gain(NAN), 1);
    ScrollTuning inverted;
    inverted.gainFullSpeed = 100;
    EXPECT_DOUBLE_EQ(inverted.gain(900), 1);

    ScrollCarry carry;
    EXPECT_EQ(carry.take(0.4, 0).first, 0);
    EXPECT_EQ(carry.take(0.4, 0).first, 1);
    EXPECT_EQ(carry.take(0.4, NAN).first, 0);
    EXPECT_NEAR(carry.x, 0.2, 1e-9);
    EXPECT_EQ(carry.y, 0);

    EXPECT_EQ(t.tickRate(0), 60);
    EXPECT_EQ(t.tickRate(144), 120);
    EXPECT_EQ(t.tickRate(75), 75);
    std::map<std::string, double> stored{{"PellionScrollMinHz", 90}, {"PellionScrollMaxHz", 30}, {"PellionScrollDecay", -1},
                                         {"PellionScrollGainMax", INFINITY}};
    const auto tuned = ScrollTuning::load([&](std::string_view key) -> std::optional<double> {
        auto it = stored.find(std::string(key));
        return it == stored.end() ? std::nullopt : std::optional(it->second);
    });
    EXPECT_EQ(tuned.tickRate(60), 90);
    EXPECT_EQ(tuned.decay, 3.0) << "a negative value is ignored";
    EXPECT_EQ(tuned.gainMax, 1.75) << "so is one that is not finite";
}

// Steps a momentum at 60 ticks a second until it ends; the time it took.
double runUntilEnd(Momentum& m, const ScrollTuning& t) {
    double time = 0;
    int dx = 0, dy = 0;
    for (int i = 0; i < 10000; ++i) {
        const auto step = m.step(1.0 / 60, t, dx, dy);
        if (step == Momentum::Step::end) return time;
        time += 1.0 / 60;
    }
    return -1;
}

TEST(ScrollSynthesis, MomentumStartsDecaysAndEnds) {
    const ScrollTuning t;
    Momentum m;
    EXPECT_FALSE(m.start(40, 0, t));
    EXPECT_FALSE(m.start(NAN, 0, t));
    ASSERT_TRUE(m.start(20000 * t.gain(20000), 0, t));
    EXPECT_DOUBLE_EQ(m.vx, 12000) << "35,000 scaled down";
    EXPECT_NEAR(runUntilEnd(m, t), 2.0, 0.02) << "ended by time, still fast";

    ASSERT_TRUE(m.start(1000, 0, t));
    EXPECT_NEAR(runUntilEnd(m, t), std::log(100.0) / 3, 0.03) << "ended by speed";

    // A late tick counts as 0.05 s; the first tick begins, later ones proceed.
    ASSERT_TRUE(m.start(1000, 0, t));
    int dx = 0, dy = 0;
    EXPECT_EQ(m.step(0.2, t, dx, dy), Momentum::Step::begin);
    EXPECT_DOUBLE_EQ(m.elapsed, 0.05);
    EXPECT_EQ(dx, static_cast<int>(std::round(1000 * (1 - std::exp(-0.15)) / 3)));
    EXPECT_EQ(m.step(0.01, t, dx, dy), Momentum::Step::proceed);
    EXPECT_TRUE(m.cancel());
    EXPECT_EQ(m.step(0.01, t, dx, dy), Momentum::Step::inactive);
    EXPECT_FALSE(m.cancel());

    ScrollTuning noDecay;
    noDecay.decay = 0;
    ASSERT_TRUE(m.start(1000, 0, noDecay));
    m.step(0.01, noDecay, dx, dy);
    EXPECT_NEAR(m.vx, 1000 * std::exp(-0.03), 1e-9) << "a decay of 0 steps with 3.0";
}

TEST(ScrollSynthesis, PinchPhasesAndRealInput) {
    using P = PinchSynthesis;
    PinchSynthesis pinch;
    EXPECT_EQ(pinch.feed(2, 0.1), (P::Events{{P::began, 0}, {P::changed, 0.1}}));
    EXPECT_EQ(pinch.feed(2, 0.2), (P::Events{{P::changed, 0.2}}));
    EXPECT_EQ(pinch.feed(3, 0.3), (P::Events{{P::ended, 0.3}}));
    EXPECT_EQ(pinch.feed(1, 0.1), (P::Events{{P::began, 0.1}}));
    EXPECT_EQ(pinch.feed(1, 0.2), (P::Events{{P::ended, 0}, {P::began, 0.2}}));
    EXPECT_EQ(pinch.interrupt(true), (P::Events{{P::cancelled, 0}}));
    EXPECT_TRUE(pinch.interrupt(false).empty());

    InputSignal click{InputSignal::Kind::buttonPress, false, true, 0};
    InputSignal move{InputSignal::Kind::movement, false, true, 0};
    InputSignal scrollBegan{InputSignal::Kind::scroll, false, true, 1};
    InputSignal mayBegin{InputSignal::Kind::scroll, false, true, 128};
    InputSignal scrolling{InputSignal::Kind::scroll, false, true, 2};
    InputSignal ownClick{InputSignal::Kind::buttonPress, true, true, 0};
    EXPECT_TRUE(signalStopsMomentum(click));
    EXPECT_FALSE(signalStopsMomentum(move));
    EXPECT_TRUE(signalStopsMomentum(scrollBegan));
    EXPECT_TRUE(signalStopsMomentum(mayBegin));
    EXPECT_FALSE(signalStopsMomentum(scrolling));
    EXPECT_FALSE(signalStopsMomentum(ownClick));
    EXPECT_TRUE(signalEndsPinch(move));
    EXPECT_TRUE(signalEndsPinch(click));
    EXPECT_FALSE(signalEndsPinch(scrollBegan));
    EXPECT_FALSE(signalEndsPinch(ownClick));
    // What no hardware made (another program's synthetic events) stops nothing either.
    InputSignal syntheticClick{InputSignal::Kind::buttonPress, false, false, 0};
    InputSignal syntheticMove{InputSignal::Kind::movement, false, false, 0};
    EXPECT_FALSE(signalStopsMomentum(syntheticClick));
    EXPECT_FALSE(signalEndsPinch(syntheticMove));
}

}  // namespace
}  // namespace tandril::extend
