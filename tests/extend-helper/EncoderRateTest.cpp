// The Wi-Fi route's bit rate, moved by what each second's sends cost.
#include <gtest/gtest.h>

#include "extend/helper/EncoderRate.h"

namespace tandril::extend {
namespace {

EncoderRate::Window sends(std::uint64_t count, double averageMs, std::uint64_t deferred = 0) {
    return {deferred, count, static_cast<std::uint64_t>(count * averageMs * 1000), count * 10'000};
}

TEST(EncoderRate, CongestionLowersTheTarget) {
    struct Case {
        const char* what;
        EncoderRate::Window window;
        int target;
    } cases[] = {
        {"a slow send", sends(60, 9), 7'000'000},
        {"many deferrals above a quarter interval", sends(60, 5, 11), 7'000'000},
        {"many deferrals, fast sends", sends(60, 4, 11), 10'000'000},
        {"deferrals alone", {20, 0, 0, 0}, 7'000'000},
    };
    for (const auto& c : cases) {
        EncoderRate rate;
        rate.target = EncoderRate::initial;
        rate.adapt(60, c.window);
        EXPECT_EQ(rate.target, c.target) << c.what;
    }
    EncoderRate floor;
    floor.target = 3'000'000;
    EXPECT_TRUE(floor.adapt(60, sends(60, 12)));
    EXPECT_EQ(floor.target, EncoderRate::lowest);
    EXPECT_FALSE(floor.adapt(60, sends(60, 12))) << "no change at the floor";
    // A capture that reports no frame rate is taken at one frame a second, never at none.
    EncoderRate still;
    still.target = EncoderRate::initial;
    EXPECT_TRUE(still.adapt(0, sends(1, 600))) << "a send of 0.6 s is slow at any rate";
    EXPECT_EQ(still.target, 7'000'000);
}

TEST(EncoderRate, ThreeCleanSecondsRaiseItOnce) {
    EncoderRate rate;
    rate.target = EncoderRate::initial;
    EXPECT_FALSE(rate.adapt(60, sends(60, 3, 2)));
    EXPECT_FALSE(rate.adapt(60, sends(60, 3)));
    EXPECT_FALSE(rate.adapt(60, sends(60, 6))) << "neither clean nor congested restarts the count";
    EXPECT_FALSE(rate.adapt(60, sends(60, 3)));
    EXPECT_FALSE(rate.adapt(60, {}) ) << "an empty second restarts it too";
    EXPECT_FALSE(rate.adapt(60, sends(60, 3)));
    EXPECT_FALSE(rate.adapt(60, sends(60, 3)));
    EXPECT_TRUE(rate.adapt(60, sends(60, 3)));
    EXPECT_EQ(rate.target, 11'500'000);
    EXPECT_EQ(rate.cleanWindows, 0);

    EncoderRate ceiling;
    ceiling.target = 19'000'000;
    for (int i = 0; i < 3; ++i) ceiling.adapt(60, sends(60, 1));
    EXPECT_EQ(ceiling.target, EncoderRate::highest);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(ceiling.adapt(60, sends(60, 1)));
}

}  // namespace
}  // namespace tandril::extend
