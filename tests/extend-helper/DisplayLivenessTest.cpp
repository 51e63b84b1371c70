#include <gtest/gtest.h>

#include <atomic>

#include "extend/helper/DisplayLiveness.h"
#include "support/Wait.h"

namespace tandril::extend {
namespace {

TEST(DisplayLiveness, PongAndGoodbyeReaders) {
    EXPECT_TRUE(displayPongValid(Bytes{0x1A, 0x01}));
    EXPECT_FALSE(displayPongValid(Bytes{0x1A, 0x02}));
    EXPECT_FALSE(displayPongValid(Bytes{0x1A, 0x01, 0x00}));

    struct Case {
        std::string packet;
        std::optional<std::string> line;
    };
    const std::string longest(48, 'k');
    const Case cases[] = {
        {"\x1B\x01\x02", "peer-ended reason=left"},
        {"\x1B\x01\x03" "abc-1", "peer-ended reason=failed cause=abc-1"},
        {"\x1B\x01\x01" + longest, "peer-ended reason=stopped cause=" + longest},
        {"\x1B\x01\x01" + longest + "k", std::nullopt},
        {std::string("\x1B\x01\x00", 3), std::nullopt},
        {"\x1B\x01\x04", std::nullopt},
        {"\x1B\x01\x03" "1abc", std::nullopt},
        {"\x1B\x01\x03" "-abc", std::nullopt},
        {"\x1B\x01\x03" "aBc", std::nullopt},
        {"\x1B\x01\x03" "a c", std::nullopt},
        {"\x1B\x02\x01", std::nullopt},
        {"\x1B\x01", std::nullopt},
    };
    for (const auto& c : cases) {
        auto goodbye = parseDisplayGoodbye(asBytes(c.packet));
        EXPECT_EQ(goodbye ? std::optional(goodbye->statusLine()) : std::nullopt, c.line) << toHex(asBytes(c.packet));
    }
}

TEST(DisplayLiveness, SilenceCountsOnlyAfterAPongAndOutsideHandling) {
    DisplayLiveness state(5);
    EXPECT_FALSE(state.received(0x10, 0));
    state.handled(0);
    EXPECT_FALSE(state.checkExpired(1000)) << "never armed";
    EXPECT_TRUE(state.received(0x1A, 1000));
    EXPECT_FALSE(state.received(0x1A, 1000)) << "arms once";
    EXPECT_FALSE(state.checkExpired(1010)) << "still handling";
    state.handled(1010);
    EXPECT_FALSE(state.checkExpired(1014.9));
    EXPECT_TRUE(state.checkExpired(1015.6));
    EXPECT_FALSE(state.checkExpired(1100)) << "fires once";
}

TEST(DisplayLivenessMonitor, FiresOnceAfterSilenceOnItsQueue) {
    ManualClock clock;
    std::atomic<int> fired{0};
    DisplayLivenessMonitor monitor(false, clock, [&] { ++fired; }, 5, 0.5);
    monitor.received(0x1A);
    monitor.handled();
    EXPECT_TRUE(monitor.armed());
    clock.advance(5.6);
    ASSERT_TRUE(test::waitUntil([&] { return fired.load() == 1; }, 5));
    clock.advance(10);
    monitor.stop();
    EXPECT_EQ(fired.load(), 1);
}

TEST(DisplayLivenessMonitor, NeverArmedOrStoppedNeverFires) {
    ManualClock clock;
    std::atomic<int> fired{0};
    {
        DisplayLivenessMonitor disabled(true, clock, [&] { ++fired; }, 5, 0.5);
        disabled.received(0x1A);
        disabled.handled();
        EXPECT_FALSE(disabled.armed());
        clock.advance(60);
    }
    DisplayLivenessMonitor monitor(false, clock, [&] { ++fired; }, 5, 0.5);
    monitor.received(0x1A);
    monitor.handled();
    monitor.stop();
    clock.advance(60);
    EXPECT_EQ(fired.load(), 0);
}

}  // namespace
}  // namespace tandril::extend
