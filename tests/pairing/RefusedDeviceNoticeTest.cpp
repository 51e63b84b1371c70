#include "pairing/RefusedDeviceNotice.h"

#include <gtest/gtest.h>

namespace tandril {
namespace {

using namespace std::chrono_literals;

TEST(RefusedDeviceNotice, KeepsTheLatestEightAndShowsRecentAttempts) {
    const auto t0 = std::chrono::system_clock::now();
    RefusedDeviceNotice notice;
    for (int i = 0; i < 9; ++i) notice.note("fp" + std::to_string(i), t0 + std::chrono::seconds(i));
    EXPECT_EQ(notice.attempts.size(), 8u);
    EXPECT_FALSE(notice.attempts.count("fp0"));
    notice.note("fp5", t0 + 100s);
    EXPECT_EQ(notice.attempts.size(), 8u);

    RefusedDeviceNotice one;
    one.note("x", t0);
    EXPECT_TRUE(one.visible(t0 + 599s));
    EXPECT_FALSE(one.visible(t0 + 600s));
    EXPECT_TRUE(one.visible(t0 - 1s));   // dated one second ahead
    EXPECT_FALSE(one.visible(t0 - 2s));  // two seconds ahead
    one.forget({"y"});
    EXPECT_TRUE(one.visible(t0));
    one.forget({"x"});
    EXPECT_FALSE(one.visible(t0));
    notice.clear();
    EXPECT_FALSE(notice.visible(t0 + 5s));
    EXPECT_STREQ(RefusedDeviceNotice::sentence, "A device tried to connect");
}

}  // namespace
}  // namespace tandril
