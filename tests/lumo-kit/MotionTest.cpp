#include "LumoTestSupport.h"

#include "lumo-kit/motion/LumoAnimator.h"
#include "lumo-kit/motion/LumoRecipe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace tandril::lumo {
namespace {

using test::testClock;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(LumoMotionEnums, RawValuesAreExact) {
    EXPECT_EQ(LumoReducedModes::fromRaw("no-travel"), LumoReducedMode::noTravel);
    EXPECT_EQ(LumoReducedModes::fromRaw("static"), LumoReducedMode::static_);
    for (const char* bad : {"noTravel", "NO-TRAVEL", "", "no-travel "}) EXPECT_FALSE(LumoReducedModes::fromRaw(bad)) << bad;
    EXPECT_EQ(LumoMotionRepeats::fromRaw("pingpong"), LumoMotionRepeat::pingpong);
    EXPECT_FALSE(LumoMotionRepeats::fromRaw("ping-pong"));
    EXPECT_EQ(LumoReducedModes::allCases().size(), 6u);
    EXPECT_EQ(LumoMotionValueKinds::allCases().size(), 9u);
    EXPECT_FALSE(LumoMotionValueKinds::spatialIdentity(LumoMotionValueKind::opacity));
    EXPECT_EQ(LumoMotionValueKinds::spatialIdentity(LumoMotionValueKind::scale), 1.0);
    for (LumoReducedMode m : LumoReducedModes::allCases()) {
        EXPECT_EQ(LumoReducedModes::fromRaw(LumoReducedModes::rawValue(m)), m);
        // Says of a mode just what a scale value under reduce motion does with it.
        EXPECT_EQ(LumoReducedModes::removesTravel(m), (LumoMotionValue{"t", LumoMotionValueKind::scale, 0.5, m}.value(true) == 1))
            << LumoReducedModes::rawValue(m);
    }
}

TEST(LumoMotionValue, ReduceMotionFallsBackOnlyForSpatialTravel) {
    struct Case {
        LumoMotionValueKind kind;
        LumoReducedMode mode;
        double number, reduced;
    };
    const Case cases[] = {
        {LumoMotionValueKind::scale, LumoReducedMode::noTravel, 0.96, 1},
        {LumoMotionValueKind::scale, LumoReducedMode::shorten, 0.96, 0.96},
        {LumoMotionValueKind::scale, LumoReducedMode::static_, 0.96, 0.96},
        {LumoMotionValueKind::scale, LumoReducedMode::keep, 0.96, 0.96},
        {LumoMotionValueKind::translate, LumoReducedMode::instant, 24, 0},
        {LumoMotionValueKind::blur, LumoReducedMode::crossfade, 4, 0},
        {LumoMotionValueKind::opacity, LumoReducedMode::instant, 0.1, 0.1},
        {LumoMotionValueKind::time, LumoReducedMode::crossfade, 6, 6},
    };
    for (const Case& c : cases) {
        const LumoMotionValue v{"t", c.kind, c.number, c.mode};
        EXPECT_EQ(v.value(false), c.number);
        EXPECT_EQ(v.value(true), c.reduced) << LumoMotionValueKinds::rawValue(c.kind);
    }
    EXPECT_EQ(LumoRecipe::Toggle::widen.value(true), 1.0);
    EXPECT_EQ(LumoRecipe::SwipeRow::reveal.value(true), 72);
    EXPECT_EQ(LumoRecipe::Push::underlayDim.value(true), 0.1);
    EXPECT_EQ(LumoRecipe::Celebration::radius.value(true), 0);
    EXPECT_EQ(LumoRecipe::ProgressAlive::haloDim, LumoRecipe::LoadingDots::dim);
    EXPECT_EQ(LumoRecipe::PressCard::fill, LumoRecipe::PressGlass::fill);
}

TEST(LumoMotionPhase, EqualityIsFieldByField) {
    const auto a = LumoMotionPhase::Curve::spring(1, 3800, 1, 0.14);
    EXPECT_NE(a, LumoMotionPhase::Curve::spring(1, 3800, 1, 0.15));
    EXPECT_NE(LumoMotionPhase::Curve::spring(0.5, 1, 1, 1), LumoMotionPhase::Curve::timing(0.5, 1, 1, 1, 0));
    EXPECT_EQ(LumoRecipe::Push::push().curve, LumoRecipe::Push::back().curve);
    EXPECT_NE(LumoRecipe::Push::push(), LumoRecipe::Push::back());
    EXPECT_EQ(LumoRecipe::PressGlass::down().curve, LumoRecipe::PressCard::down().curve);
}

TEST(LumoMotionPhase, AnimationUnderReduceMotion) {
    // crossfade / shorten: linear 0.12 s, no repeat.
    auto ring = LumoRecipe::RecordMorph::ring().animation(true);
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->kind, LumoAnimation::Kind::linear);
    EXPECT_EQ(ring->duration, 0.12);
    EXPECT_FALSE(ring->repeats);
    EXPECT_EQ(LumoRecipe::RecordMorph::ring().duration(true), 0.12);
    EXPECT_EQ(LumoRecipe::SwipeRow::commit().duration(true), 0.12);
    // instant / static: none, length 0.
    EXPECT_FALSE(LumoRecipe::ProgressAlive::indeterminate().animation(true));
    EXPECT_EQ(LumoRecipe::Toggle::knob().duration(true), 0);
    // noTravel / keep: their own curve.
    auto press = LumoRecipe::PressGlass::down().animation(true);
    ASSERT_TRUE(press);
    EXPECT_EQ(press->kind, LumoAnimation::Kind::spring);
    EXPECT_EQ(press->stiffness, 3800);
    EXPECT_NEAR(press->damping, 2 * std::sqrt(3800.0), 1e-9);
    EXPECT_EQ(LumoRecipe::PickerWheel::snap().duration(true), 0.3);
    EXPECT_EQ(LumoRecipe::Press::up().duration(false), 0.35);
    EXPECT_EQ(LumoRecipe::Press::down().duration(false), 0.1);
}

TEST(LumoMotionPhase, RepetitionAndTimingFunctions) {
    auto pulse = LumoRecipe::LoadingDots::pulse().animation(false);
    ASSERT_TRUE(pulse);
    EXPECT_EQ(pulse->duration, 0.6);
    EXPECT_TRUE(pulse->repeats);
    EXPECT_TRUE(pulse->autoreverses);
    EXPECT_FALSE(pulse->runs);
    EXPECT_TRUE(std::isinf(pulse->totalLength()));
    EXPECT_EQ(LumoRecipe::LoadingDots::pulse().duration(false), 1.2);

    LumoMotionPhase loop = LumoRecipe::ProgressAlive::indeterminate();
    loop.count = 3;
    EXPECT_EQ(loop.animation(false)->runs, 3);
    EXPECT_FALSE(loop.animation(false)->autoreverses);
    LumoMotionPhase ping = LumoRecipe::LoadingDots::pulse();
    ping.count = 3;
    EXPECT_EQ(ping.animation(false)->runs, 6);

    EXPECT_EQ(LumoRecipe::Sheet::present().timingFunction(), (LumoTimingFunction{0.25f, 1, 0.5f, 1, false}));
    EXPECT_EQ(LumoRecipe::SwipeRow::commit().timingFunction(true), LumoTimingFunction::linearFunction());
    EXPECT_EQ(LumoRecipe::Press::down().timingFunction(true), (LumoTimingFunction{0.2f, 0.9f, 0.25f, 1, false}));
}

TEST(LumoMotionPhase, ProgressAtTime) {
    const auto& down = LumoRecipe::Press::down();
    EXPECT_EQ(down.value(0), 0);
    EXPECT_EQ(down.value(-1), 0);
    EXPECT_EQ(down.value(kNaN), 0);
    EXPECT_EQ(down.value(0.1), 1);
    EXPECT_EQ(down.value(5), 1);
    EXPECT_EQ(LumoRecipe::ProgressAlive::indeterminate().value(1.7), 0);
    EXPECT_EQ(LumoRecipe::ProgressAlive::indeterminate().value(1.6), 1);
    EXPECT_NEAR(LumoRecipe::LoadingDots::pulse().value(0.6), 1, 1e-12);
    EXPECT_NEAR(LumoRecipe::LoadingDots::pulse().value(1.2), 0, 1e-12);
    EXPECT_EQ(LumoRecipe::LoadingDots::pulse().value(1.3), 0) << "there and back, past its run it rests at its start";

    const LumoMotionPhase linear("t", "linear", LumoMotionPhase::Curve::timing(2, 0, 0, 1, 1), LumoReducedMode::keep,
                                 std::nullopt, std::nullopt, std::nullopt, std::nullopt, {});
    for (double t : {0.1, 0.5, 1.3, 1.9}) EXPECT_NEAR(linear.value(t), t / 2, 1e-7);
    // A curve of no length is at its end at once, or for a repeating one back at its start.
    LumoMotionPhase none("t", "none", LumoMotionPhase::Curve::timing(0, 0, 0, 1, 1), LumoReducedMode::keep, std::nullopt,
                         std::nullopt, std::nullopt, std::nullopt, {});
    EXPECT_EQ(none.value(0.5), 1);
    none.repeat = LumoMotionRepeat::loop;
    EXPECT_EQ(none.value(0.5), 0);

    const LumoMotionPhase critical("t", "c", LumoMotionPhase::Curve::spring(1, 400, 1, 0.3), LumoReducedMode::keep,
                                   std::nullopt, std::nullopt, std::nullopt, std::nullopt, {});
    EXPECT_NEAR(critical.value(1.0 / 20), 1 - 2 / M_E, 1e-9);
    EXPECT_LT(critical.value(2.0), 1);
    EXPECT_GT(critical.value(2.0), 0.999999);
    LumoMotionPhase repeating = critical;
    repeating.repeat = LumoMotionRepeat::loop;
    EXPECT_EQ(repeating.value(LumoMotionPhase::springRunEnd(1, 400, 1) + 0.01), 0);
}

TEST(LumoMotionPhase, SpringRunEnd) {
    EXPECT_NEAR(LumoMotionPhase::springRunEnd(1, 3800, 1), 0.2006, 5e-5);
    EXPECT_NEAR(LumoMotionPhase::springRunEnd(0.6, 800, 1), 0.5748, 5e-5);
    EXPECT_EQ(LumoMotionPhase::springRunEnd(0, 800, 1), 64);  // undamped: never at rest
    // Not a spring at all: no crash, no time.
    EXPECT_EQ(LumoMotionPhase::springRunEnd(kNaN, 800, 1), 0);
    EXPECT_EQ(LumoMotionPhase::springRunEnd(1, -5, 1), 0);
    EXPECT_EQ(LumoMotionPhase::springRunEnd(1, 800, 0), 0);
}

TEST(LumoMotionPhase, AnOverdampedSpringCreepsUpWithoutOvershootAndRestsWhenItsEnergyIsSpent) {
    // zeta 2 at 400 N/m: the unit step response of x'' + 2 zeta w x' + w^2 x = w^2 with w = 20.
    const double zeta = 2, k = 400, m = 1, w = 20;
    auto x = [&](double t) { return lumoSpringProgress(t, zeta, k, m); };
    const double h = 1e-5;
    double last = 0;
    for (double t = 0.01; t < 1.0; t += 0.01) {
        const double v = (x(t + h) - x(t - h)) / (2 * h), a = (x(t + h) - 2 * x(t) + x(t - h)) / (h * h);
        EXPECT_NEAR(a + 2 * zeta * w * v + w * w * x(t), w * w, 0.05 * w * w) << t;
        EXPECT_GT(x(t), last) << t;
        EXPECT_LT(x(t), 1) << t;
        last = x(t);
    }
    EXPECT_LT(x(0.1), lumoSpringProgress(0.1, 1, k, m));  // slower than the critically damped one

    EXPECT_GT(LumoMotionPhase::springRunEnd(zeta, k, m), LumoMotionPhase::springRunEnd(1, k, m));

    // Rest: the distance left and the speed together below the threshold, and not a moment sooner,
    // here and for a spring just past critical damping.
    for (const auto& [z, stiffness] : {std::pair{zeta, k}, std::pair{1.01, 3800.0}}) {
        const double end = LumoMotionPhase::springRunEnd(z, stiffness, m);
        auto energy = [&](double t) {
            auto at = [&](double u) { return lumoSpringProgress(u, z, stiffness, m); };
            const double v = (at(t + h) - at(t - h)) / (2 * h);
            return (1 - at(t)) * (1 - at(t)) + (m / stiffness) * v * v;
        };
        EXPECT_LE(energy(end), 6.05e-9) << z;
        EXPECT_GT(energy(end * 0.999), 6e-9) << z;
    }
}

TEST(LumoMotionPhase, ASteepTimingCurveStillFindsItsPoint) {
    // Control points (0, 1) and (0, 1): x = u^3 and y = 1 - (1 - u)^3, so the progress at p is
    // 1 - (1 - cbrt p)^3. Near the start the curve is too steep for a few Newton steps.
    for (double p : {1e-4, 0.003, 0.02, 0.1, 0.3, 0.6, 0.95}) {
        const double u = std::cbrt(p);
        EXPECT_NEAR(lumoBezierProgress(p, 0, 1, 0, 1), 1 - (1 - u) * (1 - u) * (1 - u), 1e-6) << p;
    }
}

TEST(LumoMotionPhase, ARepeatCountEndsWhereItsLastRunEnds) {
    LumoAnimation a;
    a.kind = LumoAnimation::Kind::linear;
    a.duration = 1;
    a.repeats = true;
    struct Case {
        std::int64_t runs;
        bool autoreverses;
        double total, atEnd;
    };
    for (const Case& c : {Case{3, false, 3, 1}, Case{2, true, 2, 0}, Case{3, true, 3, 1}, Case{1, true, 1, 1},
                          Case{0, false, 0, 1}, Case{-2, true, 0, 1}}) {
        a.runs = c.runs;
        a.autoreverses = c.autoreverses;
        EXPECT_EQ(a.totalLength(), c.total) << c.runs;
        EXPECT_TRUE(a.finished(c.total)) << c.runs;
        if (c.total > 0) {
            EXPECT_FALSE(a.finished(c.total - 0.01)) << c.runs;
            EXPECT_EQ(a.progress(c.total), c.atEnd) << c.runs << " " << c.autoreverses;
            EXPECT_EQ(a.progress(c.total + 5), c.atEnd) << c.runs << " " << c.autoreverses;
        }
    }
    a.runs = 2;
    a.autoreverses = true;
    EXPECT_NEAR(a.progress(1.25), 0.75, 1e-12);  // on its way back
}

TEST(LumoRecipeCatalogue, HoldsEveryPhaseInOrder) {
    const auto& all = LumoRecipe::all();
    ASSERT_EQ(all.size(), 100u);
    EXPECT_EQ(all.front().recipe, "press");
    EXPECT_EQ(all.front().name, "down");
    EXPECT_EQ(all.back().recipe, "scroll-indicator");
    EXPECT_EQ(all.back().name, "widen");
    EXPECT_EQ(all[9].recipe, "layer-coupling");
    EXPECT_EQ(all[9].name, "release");
    EXPECT_EQ(all[2], LumoRecipe::PressGlass::down());
    EXPECT_EQ(all[75], LumoRecipe::LoadingDots::pulse());
    int repeating = 0, staggered = 0;
    for (const auto& p : all) {
        EXPECT_FALSE(p.count);
        EXPECT_FALSE(p.rest);
        repeating += p.repeat.has_value();
        staggered += p.stagger.has_value();
    }
    EXPECT_EQ(repeating, 3);
    EXPECT_EQ(staggered, 2);
    EXPECT_EQ(LumoRecipe::ListStagger::enter().stagger, 0.0);
}

class LumoRuntime : public ::testing::Test {
protected:
    void SetUp() override { test::ensureApp(); }
};

TEST_F(LumoRuntime, SpringSettlesAtItsRunEnd) {
    int frames = 0;
    LumoAnimatedValue v(0, [&] { ++frames; });
    v.set(10, LumoRecipe::PressGlass::up(), false);
    EXPECT_TRUE(v.animating());
    EXPECT_EQ(v.value(), 0);
    const double end = LumoMotionPhase::springRunEnd(0.6, 800, 1);
    testClock().advance(0.05);
    EXPECT_GT(v.value(), 0);
    EXPECT_LT(v.value(), 10);
    testClock().advance(0.1);
    EXPECT_GT(v.value(), 10);  // this spring overshoots
    testClock().advance(end - 0.15 + 0.001);
    EXPECT_FALSE(v.animating());
    EXPECT_EQ(v.value(), 10);
    EXPECT_GE(frames, 3);
}

TEST_F(LumoRuntime, ReduceMotionJumpsAndRetargetStartsFromWhereItIs) {
    LumoAnimatedValue v(0);
    v.set(1, LumoRecipe::Toggle::knob(), true);
    EXPECT_FALSE(v.animating());
    EXPECT_EQ(v.value(), 1);
    v.set(0, LumoRecipe::Toggle::knob(), false);
    testClock().advance(0.05);
    const double mid = v.value();
    EXPECT_GT(mid, 0);
    EXPECT_LT(mid, 1);
    v.set(1, LumoRecipe::Toggle::knob(), false);
    EXPECT_NEAR(v.value(), mid, 1e-12);
    v.set(kNaN, LumoRecipe::Toggle::knob(), false);  // ignored, no crash
    EXPECT_EQ(v.target(), 1);
}

TEST_F(LumoRuntime, AFrameStepWakesOnlyForMovesThatFarAndAnUnwatchedValueWakesNobody) {
    std::vector<double> shown;
    LumoAnimatedValue v(0);
    v.setOnFrame([&] { shown.push_back(v.value()); });
    v.setFrameStep(0.1);
    LumoAnimation linear;
    linear.kind = LumoAnimation::Kind::linear;
    linear.duration = 1;
    v.set(1, linear);
    for (int frame = 0; frame < 75; ++frame) testClock().advance(1.0 / 60);
    EXPECT_FALSE(v.animating());
    // One frame at the start, one for each tenth of the way, and the end: not one for each of 60.
    ASSERT_GE(shown.size(), 10u);
    EXPECT_LE(shown.size(), 12u);
    for (std::size_t i = 1; i + 1 < shown.size(); ++i) EXPECT_GE(shown[i] - shown[i - 1], 0.1 - 1e-9) << i;
    EXPECT_EQ(shown.back(), 1);

    // Unwatched, it moves on as the clock goes but calls nobody; watched again, frames come back.
    shown.clear();
    v.setFrameStep(0);
    v.setWatched(false);
    v.set(0, linear);
    shown.clear();
    for (int frame = 0; frame < 30; ++frame) testClock().advance(1.0 / 60);
    EXPECT_TRUE(shown.empty());
    EXPECT_NEAR(v.value(), 0.5, 0.02);
    v.setWatched(true);
    testClock().advance(1.0 / 60);
    EXPECT_EQ(shown.size(), 1u);

    // A move longer than a second stays quiet past each second it is looked at, and its end is told.
    for (int frame = 0; frame < 60; ++frame) testClock().advance(1.0 / 60);
    LumoAnimation longer = linear;
    longer.duration = 3;
    v.setWatched(false);
    v.set(2, longer);
    shown.clear();
    for (int frame = 0; frame < 150; ++frame) testClock().advance(1.0 / 60);
    EXPECT_TRUE(shown.empty()) << shown.size();
    EXPECT_NEAR(v.value(), 2 * 2.5 / 3, 0.02);
    // It is looked at once a second, so its end is told within a second of it.
    for (int frame = 0; frame < 100; ++frame) testClock().advance(1.0 / 60);
    EXPECT_FALSE(v.animating());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.back(), 2);
    v.setWatched(true);

    // A value that creeps slower than its step in a second is still looked at each second, so the
    // frame for its first step comes when it has moved that far, not up to a second later.
    std::vector<double> slowAt;
    LumoAnimatedValue slow(0);
    slow.setOnFrame([&] { slowAt.push_back(testClock().now()); });
    slow.setFrameStep(0.5);
    LumoAnimation creep = linear;
    creep.duration = 19;  // half the way at 9.5 s
    const double began = testClock().now();
    slow.set(1, creep);
    for (int frame = 0; frame < 11 * 60; ++frame) testClock().advance(1.0 / 60);
    ASSERT_GE(slowAt.size(), 2u);
    EXPECT_NEAR(slowAt[1] - began, 9.5, 2.0 / 60);
}

// A value whose frame stops another mid-frame: the stopped one takes no frame after it and keeps
// where it was sent.
TEST_F(LumoRuntime, AValueStoppedByAnotherInTheSameFrameTakesNoFrameAfterIt) {
    LumoAnimation linear;
    linear.kind = LumoAnimation::Kind::linear;
    linear.duration = 1;
    int laterFrames = 0;
    LumoAnimatedValue later(0, [&] { ++laterFrames; });
    LumoAnimatedValue first(0, [&] {
        if (later.animating()) later.set(5, std::nullopt);
    });
    first.set(1, linear);
    later.set(1, linear);
    laterFrames = 0;
    testClock().advance(1.0 / 60);
    EXPECT_FALSE(later.animating());
    EXPECT_EQ(later.value(), 5);
    EXPECT_EQ(laterFrames, 1);  // the jump itself, and no frame of the stopped move after it
    for (int frame = 0; frame < 70; ++frame) testClock().advance(1.0 / 60);
    EXPECT_EQ(later.value(), 5);
    EXPECT_EQ(laterFrames, 1);
}

TEST_F(LumoRuntime, AHeldSubscriberGetsNoFrameBeforeItsTime) {
    auto& clock = LumoFrameClock::shared();
    std::vector<double> held, every;
    const std::size_t a = clock.subscribe([&](double now) {
        held.push_back(now);
        return true;
    });
    const std::size_t b = clock.subscribe([&](double now) {
        every.push_back(now);
        return true;
    });
    const double start = clock.now();
    clock.holdUntil(a, start + 0.1);
    for (int frame = 0; frame < 10; ++frame) testClock().advance(0.016);
    clock.unsubscribe(a);
    clock.unsubscribe(b);
    EXPECT_EQ(every.size(), 10u);
    ASSERT_FALSE(held.empty());
    EXPECT_GE(held.front(), start + 0.1 - LumoFrameClock::frameInterval / 2);
    EXPECT_EQ(held.size(), 10u - 6u + 1u);  // from the sixth frame on (0.096 s is within half a frame of 0.1)
}

TEST_F(LumoRuntime, RunCallsChangesAndCompletion) {
    std::vector<std::string> calls;
    lumoRun(LumoRecipe::Toggle::knob(), true, [&] { calls.push_back("changes"); }, [&] { calls.push_back("done"); });
    EXPECT_EQ(calls, (std::vector<std::string>{"changes", "done"}));
    calls.clear();
    lumoRun(LumoRecipe::Toggle::knob(), true, [&] { calls.push_back("changes"); });
    EXPECT_EQ(calls, (std::vector<std::string>{"changes"}));

    calls.clear();
    LumoAnimatedValue alpha(0);
    lumoRun(LumoRecipe::Menu::in(), false, [&] { alpha.set(1); }, [&] { calls.push_back("done"); });
    EXPECT_TRUE(alpha.animating());
    EXPECT_TRUE(calls.empty());
    testClock().advance(LumoMotionPhase::springRunEnd(0.85, 322.3, 1) + 0.01);
    EXPECT_EQ(calls, (std::vector<std::string>{"done"}));
    EXPECT_EQ(alpha.value(), 1);
}

TEST_F(LumoRuntime, WithLumoMotionWithoutAnimationOverridesEnclosingTransaction) {
    LumoAnimatedValue v(0);
    withLumoMotion(LumoRecipe::Menu::in(), false, [&] {
        withLumoMotion(LumoRecipe::ListStagger::enter(), true, [&] { v.set(5); });
    });
    EXPECT_FALSE(v.animating());
    EXPECT_EQ(v.value(), 5);
    const int r = withLumoMotion(LumoRecipe::Menu::in(), false, [&] {
        v.set(6);
        return 42;
    });
    EXPECT_EQ(r, 42);
    EXPECT_TRUE(v.animating());
    EXPECT_THROW(withLumoMotion(LumoRecipe::Menu::in(), false, []() -> int { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_EQ(LumoTransaction::current(), nullptr);
}

}  // namespace
}  // namespace tandril::lumo
